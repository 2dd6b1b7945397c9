/*
 * Standard base64 in both directions. Encoding packs each three bytes into a 24-bit value and
 * emits four alphabet characters, padding a final one or two bytes with "=". Decoding maps
 * characters to six-bit values through a compile-time table and collects them four at a time for
 * flush. A fast path takes four valid characters at once, and a slow path handles line breaks,
 * padding and errors.
 */
#include "platform/base64.h"

#include <array>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte outside the alphabet maps to -1, which the decoder treats as invalid; "=" is among
// those bytes and is checked before any lookup.
constexpr std::array<signed char, 256> makeDecodeTable() {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}
constexpr auto decodeTable = makeDecodeTable();

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

Error corrupt(size_t offset) {
    return Error{"illegal base64 data at input byte " + std::to_string(offset)};
}

int sextet(char c) { return decodeTable[static_cast<unsigned char>(c)]; }

// Writes the bytes of `count` (2..4) sextets held in `quad` at `out`, and moves past them.
void flush(char*& out, const int* quad, int count) {
    // With count 2 and sextets 16 and 16, v = 16<<18 | 16<<12, so v>>16 = 64 + 1 = 65 is the one
    // byte written; the second sextet's low four bits are dropped.
    unsigned v = (quad[0] << 18) | (quad[1] << 12) | ((count > 2 ? quad[2] : 0) << 6) |
                 (count > 3 ? quad[3] : 0);
    *out++ = static_cast<char>(v >> 16);
    if (count > 2) *out++ = static_cast<char>((v >> 8) & 0xff);
    if (count > 3) *out++ = static_cast<char>(v & 0xff);
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three: 4 input bytes give (4+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        // One leftover byte gives two characters and "=="; two leftover bytes give three
        // characters and "=".
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Base64Result base64Decode(std::string_view text) {
    Base64Result result;
    // Sized for the most the text can hold, written through a pointer, cut to length at the end.
    result.bytes.resize(text.size() / 4 * 3 + 3);
    char* out = result.bytes.data();
    int quad[4];
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Four plain characters in a row, the usual case, make three bytes at once.
        if (count == 0 && text.size() - i >= 4) {
            int a = sextet(text[i]), b = sextet(text[i + 1]), c = sextet(text[i + 2]), d = sextet(text[i + 3]);
            // ORing the four values gives a negative result when any is -1, so one test covers all
            // four; otherwise the slow path below takes the same characters one at a time.
            if ((a | b | c | d) >= 0) {
                const int group[4] = {a, b, c, d};
                flush(out, group, 4);
                i += 3;
                continue;
            }
        }
        char c = text[i];
        if (isLineBreak(c)) continue;
        if (c == '=') {
            // Padding can end a group only after at least two of its characters.
            if (count < 2) return {{}, corrupt(i)};
            if (count == 2) {  // a group of two characters needs "=="
                size_t j = i + 1;
                while (j < text.size() && isLineBreak(text[j])) ++j;
                if (j == text.size() || text[j] != '=') return {{}, corrupt(j)};
                // Line breaks between the two "=" are skipped, and i moves to the second one.
                i = j;
            }
            for (size_t k = i + 1; k < text.size(); ++k) {
                if (!isLineBreak(text[k])) return {{}, corrupt(k)};
            }
            flush(out, quad, count);
            result.bytes.resize(static_cast<size_t>(out - result.bytes.data()));
            return result;
        }
        int v = sextet(c);
        if (v < 0) return {{}, corrupt(i)};
        quad[count++] = v;
        if (count == 4) {
            flush(out, quad, 4);
            count = 0;
        }
    }
    // A group cut short without padding is refused, and the offset reported is the text's length.
    if (count != 0) return {{}, corrupt(text.size())};
    result.bytes.resize(static_cast<size_t>(out - result.bytes.data()));
    return result;
}
