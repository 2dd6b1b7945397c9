/*
 * Checks urlHost, which answers the host of a URL reference's authority as written, or an error
 * whose text is parse "REFERENCE": REASON, with an empty host. Accepted cases go through
 * expectHosts and rejected ones through expectRejections, which builds the expected text with
 * quoteText, so control and non-ASCII bytes appear escaped in the message. The cases cover where
 * the authority ends, user information, IP literals, ports, percent escapes, control bytes and
 * colons in relative references.
 */
#include <gtest/gtest.h>

#include "platform/quote.h"
#include "platform/url_host.h"

namespace {

// A reference and the host it must yield, with no error.
struct Accepted {
    std::string reference;
    std::string host;
};

void expectHosts(const std::vector<Accepted>& cases) {
    for (const auto& c : cases) {
        UrlHostResult r = urlHost(c.reference);
        // The streamed message is evaluated only when the expectation fails, that is, only when an
        // error is set, so error is dereferenced only then.
        EXPECT_FALSE(r.error) << c.reference << ": " << r.error->text;
        EXPECT_EQ(r.host, c.host) << c.reference;
    }
}

// A reference that must fail, with the part of its error text that follows the quoted reference.
struct Rejected {
    std::string reference;
    std::string reason;  // the error is: parse "REFERENCE": REASON
};

void expectRejections(const std::vector<Rejected>& cases) {
    for (const auto& c : cases) {
        UrlHostResult r = urlHost(c.reference);
        // An ASSERT in a void helper returns from the helper alone, so a reference wrongly
        // accepted ends the remaining cases of that call.
        ASSERT_TRUE(r.error) << c.reference;
        EXPECT_EQ(r.error->text, "parse " + quoteText(c.reference) + ": " + c.reason);
        EXPECT_EQ(r.host, "");
    }
}

}  // namespace

TEST(UrlHost, GivesTheAuthorityHostAsWritten) {
    expectHosts({
        {"", ""},
        {"https://a.zovarov.com/p?q=1#f", "a.zovarov.com"},
        {"https://a.zovarov.com", "a.zovarov.com"},
        {"https://a.zovarov.com:8443/p", "a.zovarov.com"},
        {"https://a.zovarov.com:/p", "a.zovarov.com"},
        {"https://a.zovarov.com:", "a.zovarov.com"},
        {"http://host:70000/x", "host"},  // digits only: no range check
        {"https://user:pw@a.zovarov.com/", "a.zovarov.com"},
        {"https://@a.zovarov.com/", "a.zovarov.com"},
        {"https://a.zovarov.com@evil.example/", "evil.example"},
        {"http://[::1]:80/", "::1"},
        {"http://[::1]/", "::1"},
        {"http://[::ffff:1.2.3.4]/", "::ffff:1.2.3.4"},
        {"http://[v1.x]/", "v1.x"},
        {"http://1.2.3.4/", "1.2.3.4"},
        {"http://1.2.3.4:80/", "1.2.3.4"},
        {"https://10.0.0.1.zovarov.com/", "10.0.0.1.zovarov.com"},  // a name, read whole
        {"HTTP://A.Zovarov.COM/", "A.Zovarov.COM"},                  // case kept
        {"http://caf%C3%A9.example/", "caf%C3%A9.example"},          // escapes of other bytes kept
        {"http://a%80.example/", "a%80.example"},
        {"http://a-b_c~d!$&'()*+,;=.example/", "a-b_c~d!$&'()*+,;=.example"},
        {"https://a.zovarov.com./", "a.zovarov.com."},
        {"//a.zovarov.com/x", "a.zovarov.com"},
        {"//a.zovarov.com?x", "a.zovarov.com"},
        {"http:///x", ""},
        {"a.zovarov.com/x", ""},     // a path
        {"a.zovarov.com:80/x", ""},  // a scheme and an opaque part
        {"/relative/path", ""},
        {"mailto:x@a.zovarov.com", ""},
        {"git+ssh://a.zovarov.com/x", "a.zovarov.com"},
        {"https://a.zovarov.com/?x=y:z#a:b", "a.zovarov.com"},
        // "?" and "#" end the authority: what follows them is no user information.
        {"https://evil.example?@a.zovarov.com/", "evil.example"},
        {"https://evil.example#@a.zovarov.com/", "evil.example"},
        // A colon past the first segment of a relative reference, or past a network path's host.
        {"./a:b", ""},
        {"a/b:c", ""},
        {"/a:b", ""},
        {"a?b:c", ""},
        {"a#b:c", ""},
        {"1a?x://a.zovarov.com/", ""},
        {"//a.zovarov.com/a:b", "a.zovarov.com"},
    });
}

// What browsers leave unescaped when they write a URL out.
TEST(UrlHost, PathQueryAndFragmentPassAsWritten) {
    // Only the host is checked here. Each reference carries, in its path, query, fragment or user
    // information, characters that go through without error. "ttt:\xfb" shows that an opaque part
    // with a byte above 0x7F answers an empty host.
    expectHosts({
        {"https://events.zovarov.com/p?ids[]=1&ids[]=2", "events.zovarov.com"},
        {"https://app.zovarov.com/x?off=100%", "app.zovarov.com"},
        {"https://a.zovarov.com/?a=%&b=%4&c=%zz", "a.zovarov.com"},
        {"https://a.zovarov.com/?q={x}|^`[]", "a.zovarov.com"},
        {"https://a.zovarov.com/a[0]|b^{c}`", "a.zovarov.com"},
        {"https://a.zovarov.com/p#a#b", "a.zovarov.com"},
        {"https://a.zovarov.com/a\\b?c\\d#e\\f", "a.zovarov.com"},
        {"https://a.zovarov.com/\"<>\"?q=\"<x>\"#<y>", "a.zovarov.com"},
        {"https://a.zovarov.com/a b?c d#e f", "a.zovarov.com"},
        {"https://a.zovarov.com/caf\xc3\xa9?\xff#\xfe", "a.zovarov.com"},
        {"https://a.zovarov.com/#\x01\t\n#\x7f", "a.zovarov.com"},
        {"https://a.zovarov.com?%#x", "a.zovarov.com"},
        {"ttt:\xfb", ""},
        {"https://evil.example/?a[]=https://a.zovarov.com/", "evil.example"},
        // The user information cannot move the host: it passes as written too.
        {"https://a b{c}|[d]\xc3\xa9@a.zovarov.com/", "a.zovarov.com"},
        {"https://u%40evil.example@a.zovarov.com/", "a.zovarov.com"},
    });
}

// The port text in the error runs from the end of the host to the path, query or end. It keeps
// every colon, as in ":8:9", and after a bracketed literal it starts at the first byte past "]",
// as "x" and "]" show.
TEST(UrlHost, RejectsAPortWithAnythingButDigits) {
    struct Case {
        std::string reference;
        std::string error;
    } cases[] = {
        {"http://host:8a/x", R"(parse "http://host:8a/x": invalid port ":8a" after host)"},
        {"http://host:8a", R"(parse "http://host:8a": invalid port ":8a" after host)"},
        {"http://host:8a?q", R"(parse "http://host:8a?q": invalid port ":8a" after host)"},
        {"http://host:a/x", R"(parse "http://host:a/x": invalid port ":a" after host)"},
        {"http://a.com:80.com/", R"(parse "http://a.com:80.com/": invalid port ":80.com" after host)"},
        {"http://host:8:9/", R"(parse "http://host:8:9/": invalid port ":8:9" after host)"},
        {"//host:8a/x", R"(parse "//host:8a/x": invalid port ":8a" after host)"},
        {"http://[::1]:8a/", R"(parse "http://[::1]:8a/": invalid port ":8a" after host)"},
        {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
        {"http://[::1]]/", R"(parse "http://[::1]]/": invalid port "]" after host)"},
    };
    // The whole error text is written out here, not built by expectRejections.
    for (const auto& c : cases) {
        UrlHostResult r = urlHost(c.reference);
        ASSERT_TRUE(r.error) << c.reference;
        EXPECT_EQ(r.error->text, c.error);
        EXPECT_EQ(r.host, "");
    }
}

TEST(UrlHost, RejectsControlBytesInFrontOfTheFragment) {
    // Only bytes in front of "#" count: a test above accepts control bytes in the fragment. These
    // cases reject them in the host, path, query, at the very start and in an opaque part.
    const std::string reason = "invalid control character in URL";
    expectRejections({
        {"https://a.zovarov.com/\tx", reason},
        {"https://a\t.zovarov.com/", reason},
        {"https://a.zovarov.com/\n", reason},
        {"https://a.zovarov.com/\r", reason},
        {std::string("https://a.zovarov.com/\0", 23), reason},
        {"https://a.zovarov.com/\x7f", reason},
        {"https://a.zovarov.com/?q=\x01#f", reason},
        {"\x01https://a.zovarov.com/", reason},
        {"ttt:\x01", reason},
    });
}

// An escape of an ASCII byte in a host name is rejected, while escapes of bytes above 0x7F pass,
// as "caf%C3%A9" above. Two "@" are rejected, while an escaped "%40" in the user information is
// accepted.
TEST(UrlHost, RejectsWhatCouldMoveOrHideTheHost) {
    expectRejections({
        // A decoder would read "evil.example/" and a host after it.
        {"https://evil.example%2F.zovarov.com/", R"(escaped ASCII byte "%2F" in host name)"},
        {"http://a%41.example/", R"(escaped ASCII byte "%41" in host name)"},
        {"https://evil%2ezovarov.com/", R"(escaped ASCII byte "%2e" in host name)"},
        {"http://a%7f.example/", R"(escaped ASCII byte "%7f" in host name)"},
        // Browsers end the authority at a backslash.
        {"https://evil.example\\.zovarov.com/", "backslash in authority"},
        {"https://a.zovarov.com\\@evil.example/", "backslash in authority"},
        {"https://u\\p@a.zovarov.com/", "backslash in authority"},
        // Readers differ on which "@" ends the user information.
        {"https://a.zovarov.com@x@evil.example/", R"(unescaped "@" in user information)"},
        {"https://u@evil.example@a.zovarov.com/", R"(unescaped "@" in user information)"},
        {"http://a b.example/", R"(invalid character " " in host name)"},
        {"https://a zovarov.com/", R"(invalid character " " in host name)"},
        {"http://a[b]/", R"(invalid character "[" in host name)"},
        {"http://a{b}/", R"(invalid character "{" in host name)"},
        {"http://a\"b/", R"(invalid character "\"" in host name)"},
        {"https://a.zovarov.com /", R"(invalid character " " in host name)"},
        {"http://caf\xc3\xa9.example/", R"(invalid character "\xc3" in host name)"},
        {"http://[::1/", R"(malformed IP literal "[::1")"},
        {"http://[::1", R"(malformed IP literal "[::1")"},
        {"http://[]/", R"(malformed IP literal "[]")"},
        {"http://[1.2.3.4]/", R"(malformed IP literal "[1.2.3.4]")"},
        {"http://[fe80::1%25en0]/", R"(malformed IP literal "[fe80::1%25en0]")"},
        {"http://[v1.]/", R"(malformed IP literal "[v1.]")"},
    });
}

// Without a valid scheme in front of it, a colon in the first segment would read as one elsewhere.
TEST(UrlHost, RejectsAColonInTheFirstSegmentOfARelativeReference) {
    // The text before the first colon counts as a scheme only if it starts with a letter and holds
    // no character a scheme cannot hold. Otherwise the reference is relative, and the colon in its
    // first segment rejects it. An empty scheme, as in ":x", gets its own message.
    const std::string reason = "first path segment in URL cannot contain colon";
    expectRejections({
        {"1http://a.zovarov.com/", reason},
        {"a_b://a.zovarov.com/", reason},
        {"|https://www.zovarov.com/", reason},
        {"%41https://www.zovarov.com/", reason},
        {"ht tps://www.zovarov.com/", reason},
        {"a b:c", reason},
        {"1a:b/c", reason},
        {"1a:?x", reason},
        {"1a:#x", reason},
        {"%zz:x", reason},  // the colon is looked at before the escapes
        {":x", "missing protocol scheme"},
        {"://a.zovarov.com/", "missing protocol scheme"},
    });
}

// The query is not checked: "?ok=%" passes, and only "%zz" in the fragment is flagged. The message
// quotes the "%" and up to two bytes after it, so "%g/" takes in the slash, and "%\x01" shows
// quoteText's escaping.
TEST(UrlHost, RejectsAPercentWithoutTwoHexDigitsOutsideTheQuery) {
    expectRejections({
        {"http://a%zz.example/", R"(invalid escape "%zz" in host name)"},
        {"http://a%4/", R"(invalid escape "%4" in host name)"},
        {"http://a%/", R"(invalid escape "%" in host name)"},
        {"http://u%zz@a.example/", R"(invalid escape "%zz" in user information)"},
        {"http://u:%@a.example/", R"(invalid escape "%" in user information)"},
        {"http://a.example/%zz", R"(invalid escape "%zz" in path)"},
        {"http://a.example/%4", R"(invalid escape "%4" in path)"},
        {"http://a.example/%4?q", R"(invalid escape "%4" in path)"},
        {"http://a.example/%20%", R"(invalid escape "%" in path)"},
        {"a%g/b", R"(invalid escape "%g/" in path)"},
        {"mailto:%x", R"(invalid escape "%x" in path)"},
        {"http://a.example/?ok=%#%zz", R"(invalid escape "%zz" in fragment)"},
        {"http://a.example/#a%", R"(invalid escape "%" in fragment)"},
        {"http://a.example/#%\x01", R"(invalid escape "%\x01" in fragment)"},
    });
}
