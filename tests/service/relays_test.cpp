/*
 * Tests three handlers that pick values from the query string and pack them, with a fixed
 * "source", into a JSON object. Each handler Base64-encodes that object, runs open with the
 * scheme-prefixed text and answers with a 307 to its result page carrying success=true or
 * success=false. The Route table holds each handler's page and log lines, so the same test bodies
 * cover all three. The fixture installs a succeeding fake open before each test, and handedOver
 * decodes what open received so cases can compare JSON.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/http.h"
#include "service/relays.h"
#include "tests/support/fake_commands.h"
#include "tests/support/log_capture.h"

namespace {

using Messages = std::vector<std::string>;

// missingLine is logged when the required key has no value; jsonLine and base64Line are logged in
// full before a launch, with no value after them.
struct Route {
    http::Handler handler;
    std::string page;  // result page without its query
    std::string missingLine;
    std::string jsonLine;
    std::string base64Line;
};

const Route sso = {ssoHandler, "https://www.zovarov.com/events/pages/sso.html",
                   "Error SSO request access token NOT found ", "sso data in json - ",
                   "sso data json stringified - "};
const Route google = {googleCalendarHandler, "https://www.zovarov.com/events/pages/google-calendar.html",
                      "Error Google authorization code NOT found ", "Google data in json - ",
                      "Google data json stringified - "};
const Route outlook = {outlookCalendarHandler, "https://www.zovarov.com/events/pages/outlook-calendar.html",
                       "Error Outlook authorization code NOT found ", "Outlook data in json - ",
                       "Outlook data json stringified - "};

class Relays : public testing::Test {
protected:
    void SetUp() override { fakes.install("open"); }

    // Path and headers stay empty; only the method and raw query vary between calls.
    http::Reply call(const Route& route, const std::string& rawQuery, const std::string& method = "GET") {
        http::Request req{method, "/", rawQuery, {}};
        http::Reply res;
        route.handler(res, req);
        return res;
    }

    // The JSON text of each "open" run so far, decoded from its "dazev://" argument.
    std::vector<std::string> handedOver() {
        std::vector<std::string> out;
        for (const auto& args : fakes.runs("open")) {
            // Each run must have one argument: the scheme prefix followed by standard-alphabet
            // Base64. This is checked before decoding, so a bad encoding fails here rather than as
            // mismatched JSON; the offset 8 skips the prefix.
            EXPECT_EQ(args.size(), 1u);
            const std::string& url = args.at(0);
            // rfind with position 0 serves as a starts-with test.
            EXPECT_EQ(url.rfind("dazev://", 0), 0u) << url;
            EXPECT_EQ(url.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 8),
                      std::string::npos)
                << url;
            Base64Result decoded = base64Decode(url.substr(8));
            EXPECT_FALSE(decoded.error) << url;
            out.push_back(decoded.bytes);
        }
        return out;
    }

    // The body is a link to the target with fixed text, and exactly two headers are set.
    void expectRedirect(const http::Reply& res, const std::string& target) {
        EXPECT_EQ(res.status, 307);
        EXPECT_EQ(http::replyHeader(res, "Location"), target);
        EXPECT_EQ(http::replyHeader(res, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(res.body, "<a href=\"" + target + "\">Temporary Redirect</a>.\n\n");
        EXPECT_EQ(res.headers.size(), 2u);
    }

    FakeCommands fakes;
    LogCapture log;
};

TEST_F(Relays, HandTheValuesOverAndSendTheBrowserOn) {
    struct Case {
        const Route* route;
        std::string query;
        std::string json;
    } cases[] = {
        {&sso, "access_token=tok-1&relayParam=rp", R"({"access_token":"tok-1","relayParam":"rp","source":"sso"})"},
        {&sso, "access_token=a%3Cb%3E%26%22%5C%2F&source=evil&extra=1",
         R"({"access_token":"a\u003cb\u003e\u0026\"\\/","relayParam":"","source":"sso"})"},
        {&google, "code=4%2F0Ab&state=ignored&scope=x", R"({"code":"4/0Ab","source":"google-calendar"})"},
        {&google, "code=%0A%01%08%FF%C3%A9", "{\"code\":\"\\n\\u0001\\u0008\\ufffd\xc3\xa9\",\"source\":\"google-calendar\"}"},
        {&outlook, "session_state=ss&state=st&code=M.C1",
         R"({"code":"M.C1","session_state":"ss","source":"outlook-calendar","state":"st"})"},
        {&outlook, "code=c", R"({"code":"c","session_state":"","source":"outlook-calendar","state":""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // clearRuns and the log offset keep each case to its own run and lines, while the
        // fixture's captures last across the loop.
        fakes.clearRuns("open");
        Messages before = log.messages();
        http::Reply res = call(*c.route, c.query);
        expectRedirect(res, c.route->page + "?success=true");
        EXPECT_EQ(handedOver(), std::vector<std::string>{c.json});
        Messages lines = log.messages();
        // Drops lines from earlier cases; each success logs exactly the two relay lines and the
        // launch line.
        lines.erase(lines.begin(), lines.begin() + before.size());
        EXPECT_EQ(lines, (Messages{c.route->jsonLine, c.route->base64Line, "Launching mac app with = "}));
    }
}

TEST_F(Relays, GoWithoutTheRequiredValueToTheFailurePage) {
    // An empty first value fails even when a later one is set. Keys match case-sensitively, a key
    // without '=' counts as empty, and a pair with a bad escape is dropped as if absent. Each
    // failure logs only the missing line.
    struct Case {
        const Route* route;
        std::string query;
    } cases[] = {
        {&sso, ""},
        {&sso, "relayParam=rp"},
        {&sso, "access_token="},
        {&sso, "access_token"},
        {&sso, "access_token=&access_token=late"},  // the first value counts, also when empty
        {&sso, "Access_Token=tok"},                 // key names match exactly
        {&google, "state=st"},
        {&google, "code=&code=late"},
        {&google, "Code=c"},
        {&outlook, "state=st&session_state=ss"},
        {&outlook, "code=%zz"},                     // the only "code" pair is dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Messages before = log.messages();
        http::Reply res = call(*c.route, c.query);
        expectRedirect(res, c.route->page + "?success=false");
        Messages lines = log.messages();
        lines.erase(lines.begin(), lines.begin() + before.size());
        EXPECT_EQ(lines, Messages{c.route->missingLine});
    }
    // Across every failing case, open never ran.
    EXPECT_TRUE(fakes.runs("open").empty());
}

TEST_F(Relays, ReadTheQueryAsFormsEncodeIt) {
    // The first of repeated keys wins, and ';' separates pairs like '&'. '+' becomes a space and
    // %2B a plus. A pair with a bad escape is dropped, so a later one counts. Keys are
    // percent-decoded, '=' after the first stays in the value, and "source" is overridden.
    struct Case {
        const Route* route;
        std::string query;
        std::string json;
    } cases[] = {
        {&sso, "access_token=first&access_token=second&relayParam=r1&relayParam=r2",
         R"({"access_token":"first","relayParam":"r1","source":"sso"})"},
        {&outlook, "code=c;state=st;session_state=ss",
         R"({"code":"c","session_state":"ss","source":"outlook-calendar","state":"st"})"},
        {&sso, "access_token=a+b%2Bc&relayParam=x+y", R"({"access_token":"a b+c","relayParam":"x y","source":"sso"})"},
        {&sso, "access_token=+", R"({"access_token":" ","relayParam":"","source":"sso"})"},
        {&google, "code=%G1&code=good", R"({"code":"good","source":"google-calendar"})"},
        {&google, "co%64e=decoded-key", R"({"code":"decoded-key","source":"google-calendar"})"},
        {&sso, "access_token=dG9rZW4==&relayParam", R"({"access_token":"dG9rZW4==","relayParam":"","source":"sso"})"},
        {&outlook, "state=st&code=c&source=other",
         R"({"code":"c","session_state":"","source":"outlook-calendar","state":"st"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        fakes.clearRuns("open");
        http::Reply res = call(*c.route, c.query);
        EXPECT_EQ(http::replyHeader(res, "Location"), c.route->page + "?success=true");
        EXPECT_EQ(handedOver(), std::vector<std::string>{c.json});
    }
}

TEST_F(Relays, ReportFailureWhenTheAppCannotBeOpened) {
    // A fake open exiting 1 switches the redirect to success=false, although open still ran once
    // and its failure line follows the launch line.
    fakes.install("open", 1);
    http::Reply res = call(google, "code=c");
    expectRedirect(res, google.page + "?success=false");
    EXPECT_EQ(handedOver().size(), 1u);
    EXPECT_EQ(log.messages(), (Messages{google.jsonLine, google.base64Line, "Launching mac app with = ",
                                        "Mac app not found  exit status 1"}));
}

TEST_F(Relays, WriteNoBodyOrTypeButForGet) {
    // HEAD keeps Content-Type but gets no body; POST below gets only Location. Both still run
    // open, as the final count of two shows.
    http::Reply head = call(sso, "access_token=t", "HEAD");
    EXPECT_EQ(head.status, 307);
    EXPECT_EQ(http::replyHeader(head, "Location"), sso.page + "?success=true");
    EXPECT_EQ(http::replyHeader(head, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(head.body, "");

    http::Reply post = call(outlook, "code=c", "POST");
    EXPECT_EQ(post.status, 307);
    EXPECT_EQ(http::replyHeader(post, "Location"), outlook.page + "?success=true");
    EXPECT_EQ(post.headers.size(), 1u);
    EXPECT_EQ(post.body, "");
    EXPECT_EQ(handedOver().size(), 2u);
}

// Query values carry a marker word and are searched for in every raw log line. So are the scheme
// prefix and each Base64 text handed to open, including for the call where open fails.
TEST_F(Relays, KeepSecretsOutOfTheLog) {
    call(sso, "access_token=SECRET-TOKEN&relayParam=SECRET-RELAY");
    call(outlook, "code=SECRET-CODE&state=SECRET-STATE&session_state=SECRET-SESSION");
    fakes.install("open", 1);
    call(google, "code=SECRET-GOOGLE");
    std::vector<std::string> texts;
    // Offset 8 strips the scheme prefix, leaving the Base64 text to search for.
    for (const auto& args : fakes.runs("open")) texts.push_back(args.at(0).substr(8));
    ASSERT_EQ(texts.size(), 3u);
    for (const std::string& line : log.rawLines()) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        EXPECT_EQ(line.find("dazev"), std::string::npos) << line;
        for (const std::string& t : texts) EXPECT_EQ(line.find(t), std::string::npos) << line;
    }
}

}  // namespace
