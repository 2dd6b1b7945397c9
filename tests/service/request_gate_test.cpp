/*
 * Tests the two checks that decide whether a request came from an allowed page. `isTrustedHost`
 * takes a bare host name and accepts it only when it ends, byte for byte and dot included, in one
 * of two listed domain suffixes; the labels before the suffix may be in any case. `referrerCheck`
 * parses a whole Referer value, applies the host test to the host the parser finds, and logs two
 * messages: the value, then the answer. Only a value that the URL parser rejects also prints one
 * line to standard output, beginning with `parseFailure`.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "service/request_gate.h"
#include "tests/support/log_capture.h"
#include "tests/support/stdout_capture.h"

namespace {

using Lines = std::vector<std::string>;

// The prefix of every parse-error line on standard output, with its two spaces; the rest of the
// line is the parser's own wording, so tests match only this start.
const std::string parseFailure = "error in referral url=  parse ";

}  // namespace

// The cases show the rule is an exact suffix match: "a.b" before it is fine, the bare domain fails
// for lack of a leading dot, and a trailing dot, a port or a different-case suffix all fail.
TEST(RequestGate, TrustsHostsUnderTheVendorDomainsByteForByte) {
    struct Case {
        const char* host;
        bool trusted;
    } cases[] = {
        {"www.zovarov.com", true},
        {"a.b.zovarov.com", true},
        {"app.zovarov-dev.com", true},
        {"WWW.zovarov.com", true},
        {".zovarov.com", true},
        {".zovarov-dev.com", true},
        {"", false},
        {"zovarov.com", false},
        {"zovarov-dev.com", false},
        {"evilzovarov.com", false},
        {"a.ZOVAROV.com", false},
        {"a.zovarov.Com", false},
        {"a.zovarov.com.", false},
        {"a.zovarov.com.evil.example", false},
        {"a.zovarov.com:443", false},  // a port is removed before the test, never by it
        {"a.zovarov-dev.co", false},
    };
    // Streaming the host names the failing case, since the loop would otherwise report only the
    // line.
    for (const auto& c : cases) EXPECT_EQ(isTrustedHost(c.host), c.trusted) << c.host;
}

// A host the parser reads but the host test refuses, such as "evil.example" hidden after userinfo
// or a bracketed IPv6 address, prints nothing; only the rows marked `parseFails` print. Scheme
// case does not matter, a port or userinfo is dropped, and "//host" counts as having a host.
TEST(RequestGate, RefererCheckLogsTheValueAndTheAnswer) {
    struct Case {
        std::string referer;
        bool admitted;
        bool parseFails;
    } cases[] = {
        {"", false, false},
        {"https://www.zovarov.com/events/page?x=1#top", true, false},
        {"https://app.zovarov-dev.com/", true, false},
        {"https://www.zovarov.com:8443/p", true, false},
        {"https://www.zovarov.com:/p", true, false},
        {"https://user:pw@www.zovarov.com/", true, false},
        {"https://www.zovarov.com@evil.example/", false, false},
        {"https://www.ZOVAROV.com/", false, false},
        {"https://WWW.zovarov.com/", true, false},
        {"HTTPS://www.zovarov.com/", true, false},
        {"https://zovarov.com/", false, false},
        {"https://evilzovarov.com/", false, false},
        {"https://www.zovarov.com.evil.example/", false, false},
        {"https://www.zovarov.com./", false, false},
        {"https://.zovarov.com/", true, false},
        {"https://evil.example/www.zovarov.com?h=a.zovarov.com#b.zovarov.com", false, false},
        {"ftp://a.zovarov.com/", true, false},
        {"www.zovarov.com/events", false, false},
        {"/events/page", false, false},
        {"//www.zovarov.com/events", true, false},
        {"./www.zovarov.com:443/p", false, false},
        {"1http://www.zovarov.com/", false, true},
        {"a_b://www.zovarov.com/", false, true},
        {"http://[::1]:19170/", false, false},
        {"http://[::1]/", false, false},
        {"https://www.zovarov.com:8a/", false, true},
        {"https://www.zovarov.com/\tx", false, true},
        {"https://www\t.zovarov.com/", false, true},
        {"https://www.zovarov.com/%zz", false, true},
        // What browsers leave unescaped in the path, the query and the fragment.
        {"https://events.zovarov.com/p?ids[]=1&ids[]=2", true, false},
        {"https://app.zovarov.com/x?off=100%", true, false},
        {"https://www.zovarov.com/p?q={x}|^`", true, false},
        {"https://www.zovarov.com/a[0]|b^", true, false},
        {"https://www.zovarov.com/p#a#b", true, false},
        {"https://www.zovarov.com/a\\b?\"<x>\"#\x01", true, false},
        {"https://www.zovarov.com/a b?caf\xc3\xa9", true, false},
        {"https://evil.example/?ids[]=www.zovarov.com", false, false},
        // A name that begins like an IPv4 address is read whole.
        {"https://10.0.0.1.zovarov.com/", true, false},
        // What could let a reader see another host than the one tested.
        {"https://evil.example%2F.zovarov.com/", false, true},
        {"https://evil.example\\.zovarov.com/", false, true},
        {"https://x@evil.example@www.zovarov.com/", false, true},
    };
    for (const auto& c : cases) {
        // Both captures are made fresh for each case, so each case sees only its own log and
        // output.
        LogCapture log;
        StdoutCapture out;
        EXPECT_EQ(referrerCheck(c.referer), c.admitted) << c.referer;
        // The log holds exactly two messages and always in this order, even for an empty value;
        // "isValid? =  " keeps two spaces.
        EXPECT_EQ(log.messages(), (Lines{"referrer = " + c.referer,
                                         std::string("isValid? =  ") + (c.admitted ? "true" : "false")}));
        std::string text = out.text();
        if (c.parseFails) {
            EXPECT_TRUE(text.starts_with(parseFailure)) << text;
            // Exactly one newline proves a single error line, not one per stage of the check.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        } else {
            EXPECT_EQ(text, "") << c.referer;
        }
    }
}

// Three failures in a row: the first line is checked whole, the second only up to the point where
// the parser's wording starts, and the third from its end, which also shows the lines keep call
// order.
TEST(RequestGate, RefererThatDoesNotParseIsNamedOnStandardOutput) {
    StdoutCapture out;
    LogCapture log;
    EXPECT_FALSE(referrerCheck("https://www.zovarov.com:8a/x"));
    EXPECT_FALSE(referrerCheck("https://www.zovarov.com/\tx"));
    EXPECT_FALSE(referrerCheck("|https://www.zovarov.com/"));
    std::string text = out.text();
    EXPECT_TRUE(text.starts_with(
        "error in referral url=  parse \"https://www.zovarov.com:8a/x\": invalid port \":8a\" after host\n"
        "error in referral url=  parse \"https://www.zovarov.com/\\tx\": "))
        << text;
    EXPECT_TRUE(text.ends_with("error in referral url=  parse \"|https://www.zovarov.com/\": "
                               "first path segment in URL cannot contain colon\n"))
        << text;
}
