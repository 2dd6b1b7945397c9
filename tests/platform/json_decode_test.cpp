#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "platform/json_decode.h"

namespace {

// The decoded value written back compactly, or "error: TEXT".
std::string decoded(std::string_view text) {
    JsonResult r = jsonDecode(text);
    if (r.error) return "error: " + r.error->text;
    return boost::json::serialize(r.value);
}

}  // namespace

TEST(JsonDecode, TakesExactlyOneValue) {
    struct Case {
        std::string text;
        std::string result;
    } cases[] = {
        {"{\"a\":\"b\"}", "{\"a\":\"b\"}"},
        {" \t\r\n{\"a\":1}\n ", "{\"a\":1}"},
        {"[1,{\"b\":null}]", "[1,{\"b\":null}]"},
        {"\"s\"", "\"s\""},
        {"", "error: incomplete JSON"},
        {"   ", "error: incomplete JSON"},
        {"{\"a\":1", "error: incomplete JSON"},
        {"{} x", "error: extra data"},
        {"{}{}", "error: extra data"},
        {"{}\f", "error: extra data"},  // form feed is not JSON white space
        {"[1,]", "error: syntax error"},
        {"{'a':1}", "error: syntax error"},
        {"{\"a\":1,}", "error: syntax error"},
        {"// c\n{}", "error: syntax error"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.result) << c.text;
}

TEST(JsonDecode, LastOfEqualKeysCounts) {
    EXPECT_EQ(decoded(R"({"a":1,"b":2,"a":3})"), R"({"a":3,"b":2})");
    // Keys compare after their escapes are decoded.
    EXPECT_EQ(decoded(R"({"a":1,"\u0061":2})"), R"({"a":2})");
    // A large object is kept in a hash table: the rule must hold there too.
    std::string big = "{";
    for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big += "\"k7\":\"last\",\"k99\":\"end\"}";
    JsonResult r = jsonDecode(big);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.value.as_object().size(), 100u);
    EXPECT_EQ(r.value.at("k7"), "last");
    EXPECT_EQ(r.value.at("k99"), "end");
    EXPECT_EQ(r.value.at("k8"), 8);
}

TEST(JsonDecode, KeepsStringsThatAreNotValidUnicode) {
    EXPECT_EQ(jsonDecode("{\"a\":\"x\xff\xc3y\"}").value.at("a"), "x\xff\xc3y");
    EXPECT_EQ(jsonDecode("\"\xed\xa0\x80\"").value, "\xed\xa0\x80");
    // Escaped surrogates: a pair is one character, a lone half reads as U+FFFD.
    EXPECT_EQ(jsonDecode(R"("\ud83d\ude00")").value, "\xf0\x9f\x98\x80");
    EXPECT_EQ(jsonDecode(R"("\ud800")").value, "\xef\xbf\xbd");
    EXPECT_EQ(jsonDecode(R"("\udc00x")").value, "\xef\xbf\xbdx");
    EXPECT_EQ(jsonDecode(R"("\ud800\ud800\udc00")").value, "\xef\xbf\xbd\xf0\x90\x80\x80");
    EXPECT_EQ(jsonDecode(R"("\ud800\u0041")").value, "\xef\xbf\xbd" "A");
    EXPECT_EQ(jsonDecode(R"({"\ud800":"\\ud800"})").value.at("\xef\xbf\xbd"), "\\ud800");
    // Outside a string an escape stays a syntax error.
    EXPECT_EQ(decoded(R"([\ud800])"), "error: syntax error");
}

TEST(JsonDecode, AcceptsDeepNesting) {
    std::string deep = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_FALSE(jsonDecode(deep).error);
    std::string deeper = std::string(1001, '[') + std::string(1001, ']');
    EXPECT_EQ(decoded(deeper), "error: too deep");
}
