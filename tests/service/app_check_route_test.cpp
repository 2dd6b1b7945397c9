/*
 * Drives appCheckHandler with requests whose Referer is missing, from an untrusted host or not
 * parseable as a URL. Each refusal must be a 401 with no headers and no body. Standard output gets
 * the fixed denial line, with the parse error printed before it when the URL fails to parse. The
 * log gets exactly two lines: the referer and a false verdict.
 */
#include <gtest/gtest.h>

#include "service/app_check_route.h"
#include "tests/support/log_capture.h"
#include "tests/support/stdout_capture.h"

namespace {

using Lines = std::vector<std::string>;

http::Request request(std::vector<http::Header> headers) {
    return http::Request{"GET", "/app_check", "", std::move(headers)};
}

}  // namespace

TEST(AppCheckRoute, RefusesAnUntrustedRefererWithABare401) {
    struct Case {
        std::vector<http::Header> headers;
        std::string stdoutText;
    } cases[] = {
        {{}, "No referrer tag found, ACCESS DENIED!\n"},
        {{{"Referer", "https://evil.example/"}}, "No referrer tag found, ACCESS DENIED!\n"},
        {{{"Referer", "https://www.zovarov.com:8a/"}},
         "error in referral url=  parse \"https://www.zovarov.com:8a/\": invalid port \":8a\" after host\n"
         "No referrer tag found, ACCESS DENIED!\n"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        StdoutCapture out;
        http::Reply res;
        appCheckHandler(res, request(c.headers));
        EXPECT_EQ(res.status, 401);
        EXPECT_TRUE(res.headers.empty());
        EXPECT_EQ(res.body, "");
        EXPECT_EQ(out.text(), c.stdoutText);
        // With no header the expected log still starts with "referrer = " followed by nothing, so
        // the handler logs an empty referer rather than skipping the line.
        std::string referer = c.headers.empty() ? "" : c.headers[0].value;
        EXPECT_EQ(log.messages(), (Lines{"referrer = " + referer, "isValid? =  false"}));
    }
}
