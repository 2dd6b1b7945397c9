#include <gtest/gtest.h>

#include "platform/base64.h"

TEST(Base64, EncodesEveryTailLength) {
    const char* expected[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE="};
    std::string text = "fooba";
    for (size_t n = 0; n <= 5; ++n) EXPECT_EQ(base64Encode(text.substr(0, n)), expected[n]) << n;
    EXPECT_EQ(base64Encode("\xff\xfe\xfd"), "//79");
    EXPECT_EQ(base64Encode("\xfb\xef"), "++8=");
}

TEST(Base64, DecodesByTheStandardRules) {
    struct Case {
        std::string text;
        std::string bytes;  // expected when the decode succeeds
        bool ok;
    } cases[] = {
        {"", "", true},
        {"Zm9v", "foo", true},
        {"Zm9vYg==", "foob", true},
        {"Zm9vYmE=", "fooba", true},
        {"Zm\r\n9v\nYg=\r\n=\n", "foob", true},  // line breaks anywhere, also between pads
        {"Zh==", "f", true},                      // spare low bits need not be zero
        {"++8=", "\xfb\xef", true},
        {"Zm9vYg", "", false},    // pads left out
        {"Zm9vYg=", "", false},   // one pad where two are needed
        {"Zm9vYmE==", "", false}, // a pad too many
        {"Zm9v=", "", false},
        {"Z===", "", false},
        {"=", "", false},
        {"Zg==Zg==", "", false},  // two texts joined
        {"Zg== ", "", false},
        {"Zm 9v", "", false},
        {"-_8=", "", false},      // URL-safe alphabet
        {"Zm9v.", "", false},
        {"Zm9\x80", "", false},
        {"Zm9\t", "", false},
        {"Z", "", false},
    };
    for (const auto& c : cases) {
        Base64Result r = base64Decode(c.text);
        EXPECT_EQ(!r.error, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r.bytes, c.bytes) << c.text;
        }
    }
    EXPECT_EQ(base64Decode("Zm 9v").error->text, "illegal base64 data at input byte 2");
}

TEST(Base64, ErrorNamesTheFirstByteThatCannotStand) {
    struct Case {
        std::string text;
        size_t offset;
    } cases[] = {
        {"Zm9vYg", 6},       // the text ends inside a group
        {"Zm9vY", 5},
        {"Zm9vYg=", 7},      // the second pad is missing
        {"Zm9vYg=\r\n", 9},
        {"Zm9vYg=A", 7},
        {"Zg==\nA", 5},      // text after the pads, past a line break
        {"Zg=\n\r=x", 6},
        {"Zm9v\r\n=", 6},    // a pad where a group starts
        {"====", 0},
        {"Z===", 1},
        {"-_8=", 0},
        {std::string("Zm9v\0", 5), 4},
    };
    for (const auto& c : cases) {
        Base64Result r = base64Decode(c.text);
        ASSERT_TRUE(r.error) << c.text;
        EXPECT_EQ(r.error->text, "illegal base64 data at input byte " + std::to_string(c.offset)) << c.text;
        EXPECT_EQ(r.bytes, "") << c.text;
    }
}
