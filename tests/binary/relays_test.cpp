#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64.h"
#include "tests/support/sandbox.h"

namespace {

// Every result page shares this prefix; the route appends its page name and the success flag.
const std::string pages = "https://www.zovarov.com/events/pages/";

std::string get(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:19170\r\nConnection: close\r\n\r\n";
}

// `raw` with the value of its "Date" header replaced by "DATE", after checking its form.
std::string maskDate(const std::string& raw) {
    size_t at = raw.find("\r\nDate: ");
    if (at == std::string::npos) return raw;
    // Skips CRLF, "Date:" and the space, 8 characters, so that at points at the header's value.
    at += 8;
    size_t end = raw.find("\r\n", at);
    std::string date = raw.substr(at, end - at);
    // A date in the fixed HTTP form is 29 characters and ends in GMT; a reply with no Date header
    // passes unchanged.
    EXPECT_TRUE(date.ends_with(" GMT") && date.size() == 29) << date;
    return raw.substr(0, at) + "DATE" + raw.substr(end);
}

// The whole reply of a result-page redirect, byte for byte but for its date.
void expectRedirect(const std::string& raw, const std::string& target, bool head = false) {
    // The short HTML link a 307 carries; its length becomes the expected Content-Length.
    std::string body = "<a href=\"" + target + "\">Temporary Redirect</a>.\n\n";
    std::string expected = "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target +
                           "\r\nContent-Type: text/html; charset=utf-8\r\nDate: DATE\r\n";
    // A HEAD reply drops the body and its Content-Length, while the other headers match a GET's.
    if (!head) expected += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    expected += "Connection: close\r\n\r\n";
    if (!head) expected += body;
    EXPECT_EQ(maskDate(raw), expected);
}

// The JSON text handed over by the `index`th run of "open", after checking its arguments.
std::string handedOver(const Detector& d, size_t index) {
    auto calls = d.calls("open");
    EXPECT_GT(calls.size(), index);
    // With too few runs the check above fails, and a placeholder comes back so the caller's
    // comparison fails instead of indexing past the end.
    if (calls.size() <= index) return "<no run>";
    EXPECT_EQ(calls[index].size(), 2u);
    const std::string& url = calls[index].back();
    EXPECT_TRUE(url.starts_with("dazev://")) << url;
    Base64Result json = base64Decode(url.substr(8));
    EXPECT_FALSE(json.error) << url;
    // Re-encoding must rebuild the URL exactly, so the payload is one padded Base64 encoding of
    // the JSON and nothing more.
    EXPECT_EQ("dazev://" + base64Encode(json.bytes), url) << "not one piece of padded Base64";
    return json.bytes;
}

// The log lines of the relays and the launcher, in order; other parts of the service log too.
std::vector<std::string> relayLines(const Detector& d) {
    static const char* labels[] = {"Error SSO ", "Error Google ", "Error Outlook ", "sso data", "Google data",
                                   "Outlook data", "Launching mac app", "Mac app not found"};
    std::vector<std::string> out;
    for (const std::string& line : d.logMessages()) {
        // The break keeps a line from being added twice when several labels match it.
        for (const char* label : labels) {
            if (line.starts_with(label)) {
                out.push_back(line);
                break;
            }
        }
    }
    return out;
}

}  // namespace

TEST(RelaysBinary, HandTheQueryToTheAppThenRedirect) {
    Detector d;
    d.fakeCommand("open", 0);
    d.start();
    struct Case {
        std::string target;
        std::string json;
        std::string page;
    } cases[] = {
        {"/oauth/sso?access_token=ya29.tok%2Fen%3D%3D&relayParam=%2Fevents%3Fid%3D7",
         R"({"access_token":"ya29.tok/en==","relayParam":"/events?id=7","source":"sso"})", "sso.html"},
        {"/oauth/sso?relayParam=first&access_token=T&relayParam=second&source=x",
         R"({"access_token":"T","relayParam":"first","source":"sso"})", "sso.html"},
        {"/google?code=4%2F0A%3Cb%3E%26%22+x&scope=calendar", R"({"code":"4/0A\u003cb\u003e\u0026\" x","source":"google-calendar"})",
         "google-calendar.html"},
        {"/google?code=%zz&code=second%FF", R"({"code":"second\ufffd","source":"google-calendar"})", "google-calendar.html"},
        {"/outlook?code=M.C5;state=st%0A;session_state=ss&code=later",
         R"({"code":"M.C5","session_state":"ss","source":"outlook-calendar","state":"st\n"})", "outlook-calendar.html"},
    };
    // Counts runs of "open" across cases; each passing request adds exactly one.
    size_t run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        expectRedirect(exchange(get(c.target)), pages + c.page + "?success=true");
        EXPECT_EQ(handedOver(d, run++), c.json);
    }

    // HEAD gets the same redirect without a body; the Outlook route sends state and session_state
    // even when absent, as empty strings.
    std::string head = "HEAD /outlook?code=h HTTP/1.1\r\nHost: 127.0.0.1:19170\r\nConnection: close\r\n\r\n";
    expectRedirect(exchange(head), pages + "outlook-calendar.html?success=true", true);
    EXPECT_EQ(handedOver(d, run++), R"({"code":"h","session_state":"","source":"outlook-calendar","state":""})");
    EXPECT_EQ(d.calls("open").size(), run);

    std::vector<std::string> expected;
    // Each route's two requests each log the JSON labels with their values left off, then the
    // launch line.
    for (const char* route : {"sso", "sso", "Google", "Google", "Outlook", "Outlook"}) {
        expected.insert(expected.end(), {std::string(route) + " data in json - ",
                                         std::string(route) + " data json stringified - ", "Launching mac app with = "});
    }
    EXPECT_EQ(relayLines(d), expected);
    for (const std::string& line : d.logMessages()) {
        // Tokens, codes in raw and escaped form, and the launch URL appear in no log line.
        for (const char* secret : {"ya29", "M.C5", "4/0A", "4%2F0A", "dazev"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST(RelaysBinary, FailWithoutTheValueOrWhenOpenFails) {
    Detector d;
    d.fakeCommand("open", 0);
    d.start();
    // A value sent only in a form body is not seen.
    std::string body = "code=in-body&state=s";
    std::string post = "POST /google HTTP/1.1\r\nHost: 127.0.0.1:19170\r\nConnection: close\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body;
    // The failure redirect has no Content-Type and an empty body, so it is compared whole rather
    // than through expectRedirect.
    EXPECT_EQ(maskDate(exchange(post)), "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + pages +
                                            "google-calendar.html?success=false\r\nDate: DATE\r\n"
                                            "Content-Length: 0\r\nConnection: close\r\n\r\n");

    // An empty first access_token fails even though a later one is set, since only the first value
    // counts.
    expectRedirect(exchange(get("/oauth/sso?access_token=&access_token=late&relayParam=r")),
                   pages + "sso.html?success=false");
    EXPECT_TRUE(d.calls("open").empty());
    EXPECT_EQ(relayLines(d), (std::vector<std::string>{"Error Google authorization code NOT found ",
                                                       "Error SSO request access token NOT found "}));

    // Making "open" exit 1 between requests turns the redirect to success=false after the launch
    // attempt.
    d.fakeCommand("open", 1);
    expectRedirect(exchange(get("/outlook?code=c")), pages + "outlook-calendar.html?success=false");
    EXPECT_EQ(d.calls("open").size(), 1u);
    auto lines = relayLines(d);
    // The first two lines are the earlier failures; the other four come from this request.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"Outlook data in json - ", "Outlook data json stringified - ",
                                        "Launching mac app with = ", "Mac app not found  exit status 1"}));
}
