/*
 * Tests launchappHandler, which applies the referer check, then validates the first "context"
 * query value and, if it passes, runs open with the scheme-prefixed context. Once the referer is
 * admitted, every case here gets the status image, whether the context passes or fails and even
 * when open fails. A refused referer gets a bare 401 and nothing runs. The log order is checked
 * across the referer, context and launch steps.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/base64.h"
#include "service/launch_route.h"
#include "service/status_image.h"
#include "tests/support/fake_commands.h"
#include "tests/support/log_capture.h"
#include "tests/support/stdout_capture.h"

namespace {

using Lines = std::vector<std::string>;
using Runs = std::vector<Lines>;

const std::string trustedReferer = "https://www.zovarov.com/events/42";
// Base64 of {"iframe_url":"https://a.zovarov.com/event/a?b=~~x"}: it holds "+", "/" and "==".
const std::string passing = base64Encode(R"({"iframe_url":"https://a.zovarov.com/event/a?b=~~x"})");

// Only '+' is percent-encoded, because query decoding turns a bare '+' into a space; "/" and "="
// arrive unchanged.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '+' ? std::string("%2B") : std::string(1, c);
    return out;
}

http::Request request(const std::string& rawQuery, std::vector<http::Header> headers) {
    return http::Request{"GET", "/launch_event", rawQuery, std::move(headers)};
}

// The expected body comes from the same image generator, so the tests compare bytes without
// storing an image.
std::string statusImage() {
    http::Reply image;
    generateImageAndRespond(image);
    return image.body;
}

void expectStatusImage(const http::Reply& res) {
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(http::replyHeader(res, "Content-Type"), "image/png");
    EXPECT_EQ(http::replyHeader(res, "Cache-Control"), "no-store");
    EXPECT_EQ(res.body, statusImage());
}

// The log lines of an admitted referer, which come before everything else the handler logs.
const Lines admitted = {"referrer = " + trustedReferer, "isValid? =  true"};
// A passing context followed by the launch line, which ends in a space and shows no context value.
const Lines launched = {"parsed HOSTNAME = a.zovarov.com", "Launching mac app with = "};

// Lets expected logs be written as step sequences; for example, admitted + launched is four lines
// in order.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(LaunchRoute, PassingContextOpensTheAppWithTheDecodedText) {
    FakeCommands fakes;
    fakes.install("open");
    LogCapture log;
    StdoutCapture out;
    http::Reply res;
    ASSERT_NE(passing.find('+'), std::string::npos);
    // Line breaks sent percent-encoded pass the check and stay in what is handed over.
    std::string sent = escaped(passing.substr(0, 10)) + "%0D%0A" + escaped(passing.substr(10)) + "%0A";
    // The unrelated x=1 and the trailing second context show that only the first context value is
    // used.
    launchappHandler(res, request("x=1&context=" + sent + "&context=ignored", {{"Referer", trustedReferer}}));
    expectStatusImage(res);
    EXPECT_EQ(out.text(), "");
    std::string handed = passing.substr(0, 10) + "\r\n" + passing.substr(10) + "\n";
    // Exactly one run, whose argument is the decoded query value after the scheme prefix, line
    // breaks included.
    EXPECT_EQ(fakes.runs("open"), Runs{{"dazev://" + handed}});
    EXPECT_EQ(log.messages(), admitted + launched);
}

TEST(LaunchRoute, FailingContextStillGetsTheImageAndOpensNothing) {
    struct Case {
        std::string rawQuery;
        Lines lines;
    } cases[] = {
        {"", {"error during unmarshal incomplete JSON"}},
        {"context=", {"error during unmarshal incomplete JSON"}},
        {"context=" + passing,  // "+" unescaped arrives as a space
         {"error during base 64 decode illegal base64 data at input byte " + std::to_string(passing.find('+'))}},
        {"context=" + base64Encode(R"({"iframe_url":"https://evil.example/"})") + "&context=" + escaped(passing),
         {"parsed HOSTNAME = evil.example"}},
        {"context=" + base64Encode("[]"), {}},
    };
    // An empty or absent context fails at JSON. A raw '+' fails at Base64 at its offset. An
    // untrusted first context wins over a trusted second one, and a JSON array fails with no line.
    // The image is still sent every time.
    for (const auto& c : cases) {
        FakeCommands fakes;
        fakes.install("open");
        LogCapture log;
        http::Reply res;
        launchappHandler(res, request(c.rawQuery, {{"Referer", trustedReferer}}));
        expectStatusImage(res);
        EXPECT_EQ(fakes.runs("open"), Runs{}) << c.rawQuery;
        EXPECT_EQ(log.messages(), admitted + c.lines) << c.rawQuery;
    }
}

TEST(LaunchRoute, FirstContextKeptByTheQueryDecodingCounts) {
    FakeCommands fakes;
    fakes.install("open");
    LogCapture log;
    http::Reply res;
    // The pair with a malformed escape is dropped, so the passing one is the first "context".
    launchappHandler(res, request("context=%zz&context=" + escaped(passing), {{"Referer", trustedReferer}}));
    // "%zz" is not a valid escape, so its pair is dropped and the following context, passed
    // through unchanged, reaches open.
    EXPECT_EQ(fakes.runs("open"), Runs{{"dazev://" + passing}});
}

TEST(LaunchRoute, RefusalGoesToStandardOutputAndTheLog) {
    // A tab inside an otherwise trusted referer is refused like a missing or foreign one; unlike
    // appCheckHandler, this route also writes the denial line to the log.
    for (std::string referer : {"", "https://evil.example/", "https://www.zovarov.com/\tx"}) {
        FakeCommands fakes;
        fakes.install("open");
        LogCapture log;
        StdoutCapture out;
        http::Reply res;
        std::vector<http::Header> headers;
        if (!referer.empty()) headers.push_back({"Referer", referer});
        launchappHandler(res, request("context=" + escaped(passing), headers));
        EXPECT_EQ(res.status, 401);
        EXPECT_TRUE(res.headers.empty());
        EXPECT_EQ(res.body, "");
        EXPECT_EQ(fakes.runs("open"), Runs{});
        // ends_with allows a parse-error line to appear before the denial on standard output.
        EXPECT_TRUE(out.text().ends_with("No referrer tag found, ACCESS DENIED!\n")) << out.text();
        EXPECT_EQ(log.messages(), (Lines{"referrer = " + referer, "isValid? =  false",
                                         "No referrer tag found, ACCESS DENIED!"}));
    }
}

TEST(LaunchRoute, OpenFailingIsLoggedAndTheImageStillSent) {
    struct Case {
        int exitStatus;
        bool onPath;
        std::string error;
    } cases[] = {
        {1, true, "exit status 1"},
        {0, false, "exec: \"open\": executable file not found in $PATH"},
    };
    for (const auto& c : cases) {
        FakeCommands fakes;
        // Either a fake open that exits 1, or a PATH with no open at all; both errors are logged
        // after the launch line with the same prefix.
        if (c.onPath) {
            fakes.install("open", c.exitStatus);
        } else {
            ::setenv("PATH", fakes.dir().c_str(), 1);  // a folder with no "open" in it
        }
        LogCapture log;
        http::Reply res;
        launchappHandler(res, request("context=" + escaped(passing), {{"Referer", trustedReferer}}));
        expectStatusImage(res);
        EXPECT_EQ(log.messages(), admitted + launched + Lines{"Mac app not found  " + c.error});
    }
}
