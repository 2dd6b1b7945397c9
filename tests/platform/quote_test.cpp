#include <gtest/gtest.h>

#include "platform/quote.h"

TEST(QuoteText, EscapesWhatWouldNotShow) {
    struct Case {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"", R"("")"},
        {"/Applications/Zovarov Dadaza.app", R"("/Applications/Zovarov Dadaza.app")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {"\x01\x1f\x1b", R"("\x01\x1f\x1b")"},
        {"x\x7fy", R"("x\u007fy")"},
        // Printable beyond ASCII stands as it is: letters, marks, symbols, U+FFFD itself.
        {"\xc3\xa9 \xe6\x97\xa5 e\xcc\x81 \xf0\x9f\x98\x80 \xef\xbf\xbd",
         "\"\xc3\xa9 \xe6\x97\xa5 e\xcc\x81 \xf0\x9f\x98\x80 \xef\xbf\xbd\""},
        // C1 control, no-break space, soft hyphen, zero width space, line separator, BOM,
        // ideographic space, private use, noncharacter.
        {"\xc2\x85\xc2\xa0\xc2\xad\xe2\x80\x8b\xe2\x80\xa8\xef\xbb\xbf\xe3\x80\x80\xee\x80\x80\xef\xbf\xbe",
         R"("\u0085\u00a0\u00ad\u200b\u2028\ufeff\u3000\ue000\ufffe")"},
        // Above U+FFFF: a tag character, a plane-15 private use character, a noncharacter.
        {"\xf3\xa0\x80\x81\xf3\xb0\x80\x80\xf0\x9f\xbf\xbe", R"("\U000e0001\U000f0000\U0001fffe")"},
        // Bytes that are not valid UTF-8, each on its own: stray, truncated, overlong, surrogate,
        // above U+10FFFF.
        {"\xff", R"("\xff")"},
        {"\xc3(", R"("\xc3(")"},
        {"a\xe2\x82", R"("a\xe2\x82")"},
        {"\xc0\xaf", R"("\xc0\xaf")"},
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteText(c.text), c.quoted) << c.quoted;
}
