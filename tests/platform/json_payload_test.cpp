#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/json_payload.h"

TEST(JsonPayload, EscapesEachByteAsWritten) {
    struct Case {
        std::string text;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"plain / text 0x7F\x7f~", "\"plain / text 0x7F\x7f~\""},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\x00\x01\x08\x0b\x0c\x1b\x1f", 7), R"("\u0000\u0001\u0008\u000b\u000c\u001b\u001f")"},
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", R"("a\u2028b\u2029c")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                       // é stays as it is
        {"\xe2\x82\xac", "\"\xe2\x82\xac\""},                     // euro sign, three bytes
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},             // U+1F600, four bytes
        {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},             // U+10FFFF, the last value
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                     // a well-formed U+FFFD
        {"x\xffy", R"("x\ufffdy")"},                              // lone 0xFF
        {"\x80\xbf", R"("\ufffd\ufffd")"},                        // continuation bytes alone
        {"\xe2\x82" "A", R"("\ufffd\ufffdA")"},                   // truncated three-byte sequence
        {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},              // truncated at the end
        {"\xc3", R"("\ufffd")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                        // overlong "/"
        {"\xc1\xbf", R"("\ufffd\ufffd")"},
        {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},              // overlong, three bytes
        {"\xf0\x8f\xbf\xbf", R"("\ufffd\ufffd\ufffd\ufffd")"},    // overlong, four bytes
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},              // encoded surrogate U+D800
        {"\xed\xbf\xbf", R"("\ufffd\ufffd\ufffd")"},              // encoded surrogate U+DFFF
        {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},                     // U+D7FF, just below
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},    // above U+10FFFF
        {"\xf5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"\xc3\xc3\xa9", "\"\\ufffd\xc3\xa9\""},                  // taken up again at the next byte
        {"\xe2\x80\xa8\xe2\x80", R"("\u2028\ufffd\ufffd")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonStringText(c.text), c.json) << testing::PrintToString(c.text);
    }
}

TEST(JsonPayload, WritesMembersCompactlyInByteOrder) {
    EXPECT_EQ(jsonObjectText({}), "{}");
    StringMap members = {
        {"source", "outlook-calendar"}, {"state", ""}, {"code", "a<b"},
        {"session_state", "s"},         {"\xc3\xa9", "e"}, {"Z", "z"},
    };
    EXPECT_EQ(jsonObjectText(members),
              "{\"Z\":\"z\",\"code\":\"a\\u003cb\",\"session_state\":\"s\",\"source\":\"outlook-calendar\","
              "\"state\":\"\",\"\xc3\xa9\":\"e\"}");
    StringMap escapedKey = {{"k\"\xff", "v"}};
    EXPECT_EQ(jsonObjectText(escapedKey), R"({"k\"\ufffd":"v"})");
    // What the desktop application receives: the text in standard, padded Base64.
    EXPECT_EQ(base64Encode(jsonObjectText({{"code", "c"}, {"source", "google-calendar"}})),
              "eyJjb2RlIjoiYyIsInNvdXJjZSI6Imdvb2dsZS1jYWxlbmRhciJ9");
}
