#pragma once
// What the fuzz targets share: failing a run on a broken property, quieting the code's output,
// and a plain UTF-8 reader to check texts against.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Ends the run with `what` and the input's size when `ok` is false (independent of NDEBUG).
void fuzzCheck(bool ok, std::string_view what);

// Log lines go nowhere and standard output to /dev/null, so a run prints only libFuzzer's lines.
void silenceOutput();

std::string_view bytesOf(const uint8_t* data, size_t size);

// The code point of the well-formed UTF-8 sequence at the front of `text` and its length; length
// 0 when the front byte does not begin one.
struct Utf8Char {
    char32_t code = 0;
    size_t length = 0;
};
Utf8Char readUtf8(std::string_view text);

bool isValidUtf8(std::string_view text);

// `text` with each byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string replaceInvalidUtf8(std::string_view text);

// The UTF-8 form of `code` (a scalar value).
std::string utf8Encode(char32_t code);
