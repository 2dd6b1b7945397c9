#include <gtest/gtest.h>

#include "service/app_check_route.h"
#include "service/install_check.h"
#include "service/settings.h"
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
        std::string referer = c.headers.empty() ? "" : c.headers[0].value;
        EXPECT_EQ(log.messages(), (Lines{"referrer = " + referer, "isValid? =  false"}));
    }
}

// Whether the bundle is there is the host's business here; the binary tests set up both cases.
TEST(AppCheckRoute, AdmittedRequestReportsTheInstallation) {
    LogCapture log;
    StdoutCapture out;
    http::Reply res;
    appCheckHandler(res, request({{"referer", "https://www.zovarov.com/page"}, {"Referer", "https://evil.example/"}}));
    ExistsResult installed = appExists(macAppPath);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(log.messages(), (Lines{"referrer = https://www.zovarov.com/page", "isValid? =  true",
                                     std::string("App installed?  ") + (installed.exists ? "true" : "false"),
                                     "Error -  " + (installed.error ? installed.error->text : "<nil>")}));
    if (installed.exists) {
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.body.size(), 82u);
    } else {
        EXPECT_EQ(res.status, 400);
        EXPECT_TRUE(res.headers.empty());
        EXPECT_EQ(res.body, "");
    }
}
