/*
 * Checks parseQuery on form-encoded query strings and queryValue lookups, rendering the parsed
 * pairs in their order so one string comparison covers each case.
 */
#include <gtest/gtest.h>

#include "platform/query.h"

namespace {

// The brackets show empty keys and values: "a=" renders as "[a=]", and no pairs render as "".
std::string render(const std::vector<QueryPair>& pairs) {
    std::string out;
    for (const auto& p : pairs) out += "[" + p.key + "=" + p.value + "]";
    return out;
}

}  // namespace

TEST(Query, DecodesPairsAsFormEncodingHasIt) {
    struct Case {
        const char* raw;
        const char* pairs;
    } cases[] = {
        {"", ""},
        {"a=1&b=2", "[a=1][b=2]"},
        {"a=1;b=2", "[a=1][b=2]"},
        {"a=1&&;b", "[a=1][b=]"},
        {"a=", "[a=]"},
        {"=v", "[=v]"},
        {"t=x==", "[t=x==]"},
        {"a=b=c", "[a=b=c]"},
        {"a+b=c+d", "[a b=c d]"},
        {"k=%2B%2b%3D%2F", "[k=++=/]"},
        {"co%64e=1", "[code=1]"},
        {"k=%0A%01%FF", "[k=\n\x01\xff]"},
        {"bad=%zz&k=v", "[k=v]"},
        {"bad=%4&k=v", "[k=v]"},
        {"bad=%&k=v", "[k=v]"},
        {"b%g=1&k=v", "[k=v]"},
        {"k=%41%", "" },
        {"k=%C3%A9", "[k=\xc3\xa9]"},
    };
    // A pair with a bad escape is dropped on its own, so "bad=%zz&k=v" gives "[k=v]"; "k=%41%"
    // gives nothing.
    for (const auto& c : cases) EXPECT_EQ(render(parseQuery(c.raw)), c.pairs) << c.raw;
}

TEST(Query, FirstValueOfAKeyWinsAndAbsentReadsEmpty) {
    // "code" answers "" because its first value is empty. The first "x" is dropped for its bad
    // escape, so "x" answers "2"; "Code" finds nothing, since lookup keeps case.
    auto q = parseQuery("code=&code=abc&x=%zz&x=2");
    EXPECT_EQ(queryValue(q, "code"), "");
    EXPECT_EQ(queryValue(q, "x"), "2");
    EXPECT_EQ(queryValue(q, "missing"), "");
    EXPECT_EQ(queryValue(q, "Code"), "");
}
