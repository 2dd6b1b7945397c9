#include "platform/quote.h"

#include <cstdio>

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Code points above ASCII that count as not printable. This stands in for the Unicode category
// tables: it lists the C1 controls, every space separator but U+0020, the line and paragraph
// separators, the format characters, surrogates, private use, the noncharacters U+FDD0..U+FDEF,
// and the planes that hold no assigned character. Other unassigned code points of planes 0 to 3
// are taken as printable.
constexpr Range notPrintable[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0x323B0, 0x3FFFF}, {0x40000, 0xDFFFF}, {0xE0000, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

// Decodes one character of strict UTF-8 at the front of `s`; 0 bytes when the lead byte does not
// start a valid sequence (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t decodeUtf8(std::string_view s, char32_t& out) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    char32_t c = b0 & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    out = c;
    return length;
}

// Controls with an escape letter of their own, and those letters.
constexpr std::string_view shortEscapes = "\a\b\f\n\r\t\v";
constexpr std::string_view shortEscapeLetters = "abfnrtv";
constexpr size_t npos = std::string_view::npos;

void appendHex(std::string& out, const char* prefix, unsigned long value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*lx", prefix, digits, value);
    out += buf;
}

}  // namespace

bool isPrintable(char32_t c) {
    if (c < 0x80) return c >= 0x20 && c < 0x7F;
    if ((c & 0xFFFE) == 0xFFFE) return false;  // the last two code points of every plane
    for (const Range& r : notPrintable) {
        if (c < r.first) return true;
        if (c <= r.last) return false;
    }
    return true;
}

std::string quoteText(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        char32_t c = 0;
        size_t length = decodeUtf8(text, c);
        if (length == 0) {
            appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
            text.remove_prefix(1);
            continue;
        }
        std::string_view encoded = text.substr(0, length);
        text.remove_prefix(length);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isPrintable(c)) {
            out += encoded;
        } else if (size_t at = shortEscapes.find(static_cast<char>(c)); c < 0x20 && at != npos) {
            out += '\\';
            out += shortEscapeLetters[at];
        } else if (c < 0x20) {
            appendHex(out, "\\x", c, 2);
        } else if (c <= 0xFFFF) {
            appendHex(out, "\\u", c, 4);
        } else {
            appendHex(out, "\\U", c, 8);
        }
    }
    out += '"';
    return out;
}
