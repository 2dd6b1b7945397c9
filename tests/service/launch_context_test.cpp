/*
 * Exercises validateContext, which decodes Base64 text, parses it as JSON, reads the string under
 * "iframe_url", parses that as a URL and accepts only allowed subdomain hosts. It logs at the step
 * where it stops. The three tests cover one step each: the Base64 alphabet, padding and line
 * breaks; JSON shapes and duplicate keys; and the host rule over many URL forms. Every case
 * compares both the boolean result and the exact log lines, so the message text shows which step
 * rejected the input.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base64.h"
#include "service/launch_context.h"
#include "tests/support/log_capture.h"

namespace {

using Lines = std::vector<std::string>;

// Base64 of a JSON object holding only "iframe_url".
std::string context(const std::string& iframeUrl) {
    // The URL is spliced in unescaped, so a sequence such as backslash-n in a row's URL reaches
    // the JSON parser as an escape; the host-rule rows rely on this to deliver control characters.
    return base64Encode("{\"iframe_url\":\"" + iframeUrl + "\"}");
}

// A trusted URL whose Base64 form holds "+", "/" and two pad characters.
const std::string trustedUrl = "https://a.zovarov.com/event/a?b=~~x";
// Computed once at static initialization; Base64Step asserts its "+", "/" and "==" properties
// instead of relying on the comment above.
const std::string passing = context(trustedUrl);
// The single log line expected when every step passes for the trusted URL.
const Lines passed = {"parsed HOSTNAME = a.zovarov.com"};

std::string replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// Sets the lowest spare bit of the character in front of the pad characters.
std::string withSpareBits(std::string text) {
    // Callers pass only padded text, since pad - 1 must index the character just before the first
    // '='.
    size_t pad = text.find('=');
    ++text[pad - 1];
    return text;
}

// One table row: a label printed on failure, the Base64 input, the expected verdict and the
// complete expected log.
struct Case {
    std::string name;
    std::string contextData;
    bool passes;
    Lines lines;
};

// A fresh LogCapture per call keeps each case's lines apart, and the name is streamed into both
// expectations so a failing row can be identified.
void check(const Case& c) {
    LogCapture log;
    EXPECT_EQ(validateContext(c.contextData), c.passes) << c.name;
    EXPECT_EQ(log.messages(), c.lines) << c.name;
}

}  // namespace

TEST(LaunchContext, Base64Step) {
    // Cutting at the first '=' drops both pads; the "pads left out" row then expects the error at
    // an offset equal to the text's own length.
    std::string unpadded = passing.substr(0, passing.find('='));
    std::string base64Failure = "error during base 64 decode illegal base64 data at input byte ";
    // These asserts guard the table, since several rows compute their error offsets from where
    // "+", "/" and "==" sit in passing.
    ASSERT_NE(passing.find('+'), std::string::npos);
    ASSERT_NE(passing.find('/'), std::string::npos);
    ASSERT_TRUE(passing.ends_with("=="));
    // The decoder accepts CR and LF anywhere, even among the pads, and it ignores spare bits. It
    // rejects missing pads, spaces, the URL-safe alphabet, a padded text followed by more data,
    // tabs and non-ASCII bytes, and reports the offset of the first bad byte. Empty input decodes
    // to nothing and fails only at the JSON step.
    Case cases[] = {
        {"passing", passing, true, passed},
        {"line breaks anywhere", "\r\n" + passing.substr(0, 5) + "\n" + passing.substr(5, passing.size() - 6) +
                                     "\r\n=\n\r", true, passed},
        {"spare bits set", withSpareBits(passing), true, passed},
        {"no pad needed", context("https://a.zovarov.com/event/a?b=~~"), true, passed},
        {"pads left out", unpadded, false, {base64Failure + std::to_string(unpadded.size())}},
        {"plus read as space", replaced(passing, '+', ' '), false,
         {base64Failure + std::to_string(passing.find('+'))}},
        {"URL-safe alphabet", replaced(replaced(passing, '+', '-'), '/', '_'), false,
         {base64Failure + std::to_string(passing.find_first_of("+/"))}},
        {"two texts joined", "e30=" + passing, false, {base64Failure + "4"}},
        {"tab", "\t" + passing, false, {base64Failure + "0"}},
        {"byte above 0x7f", passing + "\xc3\xa9", false, {base64Failure + std::to_string(passing.size())}},
        {"empty", "", false, {"error during unmarshal incomplete JSON"}},
    };
    for (const auto& c : cases) check(c);
}

TEST(LaunchContext, JsonStep) {
    // 500 nested arrays under an unrelated key must still parse, so the JSON step tolerates at
    // least this depth.
    std::string deep = std::string(500, '[') + std::string(500, ']');
    // Syntax errors and trailing text log a JSON error. Duplicate keys resolve to the last value,
    // and escaped key names match after unescaping. Bad UTF-8, lone surrogates and deep nesting in
    // other values are tolerated. A top level that is not an object, or an iframe_url that is
    // missing, of the wrong case, not a string or empty, fails with no log line at all.
    Case cases[] = {
        {"not JSON", base64Encode(trustedUrl), false, {"error during unmarshal syntax error"}},
        {"text after the object", base64Encode("{\"iframe_url\":\"" + trustedUrl + "\"} x"), false,
         {"error during unmarshal extra data"}},
        {"white space around", base64Encode(" \r\n\t{\"iframe_url\":\"" + trustedUrl + "\"}\n "), true, passed},
        {"other keys", base64Encode("{\"a\":1,\"iframe_url\":\"" + trustedUrl + "\",\"b\":[null,{}]}"), true,
         passed},
        {"last of two wins", base64Encode("{\"iframe_url\":\"" + trustedUrl +
                                          "\",\"iframe_url\":\"https://evil.example/\"}"),
         false, {"parsed HOSTNAME = evil.example"}},
        {"last of two wins, trusted", base64Encode("{\"iframe_url\":\"https://evil.example/\",\"iframe_url\":\"" +
                                                   trustedUrl + "\"}"),
         true, passed},
        {"escaped key", base64Encode("{\"iframe\\u005furl\":\"" + trustedUrl + "\"}"), true, passed},
        {"invalid UTF-8 elsewhere", base64Encode("{\"x\":\"\xff\xfe\",\"iframe_url\":\"" + trustedUrl + "\"}"),
         true, passed},
        {"lone surrogate elsewhere", base64Encode("{\"x\":\"\\ud800\",\"iframe_url\":\"" + trustedUrl + "\"}"),
         true, passed},
        {"deep nesting elsewhere", base64Encode("{\"x\":" + deep + ",\"iframe_url\":\"" + trustedUrl + "\"}"),
         true, passed},
        {"key in other case", base64Encode("{\"IFRAME_URL\":\"" + trustedUrl + "\"}"), false, {}},
        {"array", base64Encode("[{\"iframe_url\":\"" + trustedUrl + "\"}]"), false, {}},
        {"string", base64Encode("\"" + trustedUrl + "\""), false, {}},
        {"number", base64Encode("1"), false, {}},
        {"true", base64Encode("true"), false, {}},
        {"false", base64Encode("false"), false, {}},
        {"null", base64Encode("null"), false, {}},
        {"missing", base64Encode("{}"), false, {}},
        {"url null", base64Encode("{\"iframe_url\":null}"), false, {}},
        {"url number", base64Encode("{\"iframe_url\":1}"), false, {}},
        {"url object", base64Encode("{\"iframe_url\":{\"u\":\"" + trustedUrl + "\"}}"), false, {}},
        {"url empty", base64Encode("{\"iframe_url\":\"\"}"), false, {}},
    };
    for (const auto& c : cases) check(c);
}

// Each row is wrapped by context(), so the full pipeline runs and only the host step's verdict and
// log line differ between rows.
TEST(LaunchContext, HostRuleForTheFrameUrl) {
    // A host passes only as a subdomain of an allowed domain. The scheme's case is ignored, the
    // subdomain's case is ignored, the domain's case is not. Any scheme passes, and so does none,
    // as with "//". Text without a scheme has an empty host, and text before '@' is skipped. Bare
    // domains, trailing dots, longer suffixes and IPv6 literals fail. Bad ports, control
    // characters, spaces or escaped bytes in hosts, and bad escapes are parse errors.
    struct Row {
        std::string url;
        bool passes;
        std::string line;
    } rows[] = {
        {"https://a.zovarov.com:8443/x", true, "parsed HOSTNAME = a.zovarov.com"},
        {"https://a.zovarov.com:/x", true, "parsed HOSTNAME = a.zovarov.com"},
        {"https://app.zovarov-dev.com/x", true, "parsed HOSTNAME = app.zovarov-dev.com"},
        {"https://a.ZOVAROV.com/x", false, "parsed HOSTNAME = a.ZOVAROV.com"},
        {"HTTPS://WWW.zovarov.com/x", true, "parsed HOSTNAME = WWW.zovarov.com"},
        {"a.zovarov.com/x", false, "parsed HOSTNAME = "},
        {"//a.zovarov.com/x", true, "parsed HOSTNAME = a.zovarov.com"},
        {"a.zovarov.com:443/x", false, "parsed HOSTNAME = "},
        {"1http://a.zovarov.com/x", false,
         R"(error during parsing URL parse "1http://a.zovarov.com/x": first path segment in URL cannot contain colon)"},
        {"zoom-app://a.zovarov-dev.com/x", true, "parsed HOSTNAME = a.zovarov-dev.com"},
        {"https://zovarov.com/", false, "parsed HOSTNAME = zovarov.com"},
        {"https://zovarov-dev.com/", false, "parsed HOSTNAME = zovarov-dev.com"},
        {"https://a.zovarov.com.evil.example/", false, "parsed HOSTNAME = a.zovarov.com.evil.example"},
        {"https://a.zovarov.com./", false, "parsed HOSTNAME = a.zovarov.com."},
        {"https://u:p@a.zovarov.com/", true, "parsed HOSTNAME = a.zovarov.com"},
        {"https://a.zovarov.com@evil.example/", false, "parsed HOSTNAME = evil.example"},
        {"https://[::1]:80/", false, "parsed HOSTNAME = ::1"},
        {"https://a.zovarov.com:8a/x", false,
         R"(error during parsing URL parse "https://a.zovarov.com:8a/x": invalid port ":8a" after host)"},
        // A line feed written as a JSON escape reaches the parser as a control character.
        {"https://a.zovarov.com/\\n", false,
         R"(error during parsing URL parse "https://a.zovarov.com/\n": invalid control character in URL)"},
        {"https://a.zovarov.com/\\t#f", false,
         R"(error during parsing URL parse "https://a.zovarov.com/\t#f": invalid control character in URL)"},
        {"https://a zovarov.com/", false,
         R"(error during parsing URL parse "https://a zovarov.com/": invalid character " " in host name)"},
        {"https://a.zovarov.com/%zz", false,
         R"(error during parsing URL parse "https://a.zovarov.com/%zz": invalid escape "%zz" in path)"},
        // What browsers leave unescaped in the path, the query and the fragment.
        {"https://events.zovarov.com/p?ids[]=1&ids[]=2", true, "parsed HOSTNAME = events.zovarov.com"},
        {"https://app.zovarov.com/x?off=100%", true, "parsed HOSTNAME = app.zovarov.com"},
        {"https://a.zovarov.com/p?q={x}|^`", true, "parsed HOSTNAME = a.zovarov.com"},
        {"https://a.zovarov.com/a[0]|b^", true, "parsed HOSTNAME = a.zovarov.com"},
        {"https://a.zovarov.com/p#a#b", true, "parsed HOSTNAME = a.zovarov.com"},
        {R"(https://a.zovarov.com/a\\b?\"<x>\"#\t)", true, "parsed HOSTNAME = a.zovarov.com"},
        {"https://a.zovarov.com/a b?caf\xc3\xa9", true, "parsed HOSTNAME = a.zovarov.com"},
        {"https://evil.example/?ids[]=a.zovarov.com", false, "parsed HOSTNAME = evil.example"},
        // A name that begins like an IPv4 address is read whole.
        {"https://10.0.0.1.zovarov.com/", true, "parsed HOSTNAME = 10.0.0.1.zovarov.com"},
        // A decoder would read "evil.example/" as the host.
        {"https://evil.example%2F.zovarov.com/", false,
         R"(error during parsing URL parse "https://evil.example%2F.zovarov.com/": escaped ASCII byte "%2F" in host name)"},
    };
    // The row's URL doubles as the case name, and its single expected line becomes the whole
    // expected log.
    for (const auto& r : rows) check({r.url, context(r.url), r.passes, {r.line}});
}
