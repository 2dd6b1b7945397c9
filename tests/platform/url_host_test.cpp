#include <gtest/gtest.h>

#include "platform/url_host.h"

TEST(UrlHost, GivesTheAuthorityHostAsWritten) {
    struct Case {
        std::string reference;
        std::string host;
    } cases[] = {
        {"", ""},
        {"https://a.zovarov.com/p?q=1#f", "a.zovarov.com"},
        {"https://a.zovarov.com:8443/p", "a.zovarov.com"},
        {"https://a.zovarov.com:/p", "a.zovarov.com"},
        {"https://a.zovarov.com:", "a.zovarov.com"},
        {"http://host:70000/x", "host"},  // digits only: no range check
        {"https://user:pw@a.zovarov.com/", "a.zovarov.com"},
        {"https://a.zovarov.com@evil.example/", "evil.example"},
        {"http://[::1]:80/", "::1"},
        {"http://[::1]/", "::1"},
        {"http://[v1.x]/", "v1.x"},
        {"http://1.2.3.4/", "1.2.3.4"},
        {"HTTP://A.Zovarov.COM/", "A.Zovarov.COM"},  // case kept
        {"http://a%41.example/", "a%41.example"},    // escapes kept
        {"https://a.zovarov.com./", "a.zovarov.com."},
        {"//a.zovarov.com/x", "a.zovarov.com"},
        {"http:///x", ""},
        {"a.zovarov.com/x", ""},     // a path
        {"a.zovarov.com:80/x", ""},  // a scheme and an opaque part
        {"/relative/path", ""},
        {"mailto:x@a.zovarov.com", ""},
        {"https://a.zovarov.com/?x=y:z#a:b", "a.zovarov.com"},
    };
    for (const auto& c : cases) {
        UrlHostResult r = urlHost(c.reference);
        EXPECT_FALSE(r.error) << c.reference << ": " << r.error->text;
        EXPECT_EQ(r.host, c.host) << c.reference;
    }
}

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
    };
    for (const auto& c : cases) {
        UrlHostResult r = urlHost(c.reference);
        ASSERT_TRUE(r.error) << c.reference;
        EXPECT_EQ(r.error->text, c.error);
        EXPECT_EQ(r.host, "");
    }
}

TEST(UrlHost, RejectsWhatTheGrammarDoesNotAllow) {
    struct Case {
        std::string reference;
        std::string quoted;  // how the error names the value
    } cases[] = {
        {"https://a.zovarov.com/\tx", R"("https://a.zovarov.com/\tx")"},
        {"https://a\t.zovarov.com/", R"("https://a\t.zovarov.com/")"},
        {"https://a.zovarov.com/\n", R"("https://a.zovarov.com/\n")"},
        {"https://a.zovarov.com/\r", R"("https://a.zovarov.com/\r")"},
        {std::string("https://a.zovarov.com/\0", 23), R"("https://a.zovarov.com/\x00")"},
        {"https://a.zovarov.com/\x7f", R"("https://a.zovarov.com/\u007f")"},
        {"https://a.zovarov.com/#\x01", R"("https://a.zovarov.com/#\x01")"},
        {"http://a b.example/", R"("http://a b.example/")"},
        {"http://a.example/%zz", R"("http://a.example/%zz")"},
        {"http://a.example/%4", R"("http://a.example/%4")"},
        // Stricter than a lenient browser-style parser, and kept so.
        {"http://a.example/?%zz", R"("http://a.example/?%zz")"},
        {"http://a.example/#%zz", R"("http://a.example/#%zz")"},
        {"http://a.example/a b", R"("http://a.example/a b")"},
        {"http://a.example/{x}", R"("http://a.example/{x}")"},
        {"http://a.example/\"q\\", R"("http://a.example/\"q\\")"},
        {"http://a.example/\xc3\xa9", "\"http://a.example/\xc3\xa9\""},
        // A scheme and one byte outside the grammar: Boost.URL's own debug check trips on it.
        {"ttt:\xfb", R"("ttt:\xfb")"},
        {"ttt:\x01", R"("ttt:\x01")"},
    };
    for (const auto& c : cases) {
        UrlHostResult r = urlHost(c.reference);
        ASSERT_TRUE(r.error) << c.quoted;
        EXPECT_TRUE(r.error->text.starts_with("parse " + c.quoted + ": not a valid URI reference: "))
            << r.error->text;
        EXPECT_EQ(r.host, "");
    }
}
