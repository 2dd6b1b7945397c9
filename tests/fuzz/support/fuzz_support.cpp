/*
 * Provides the helpers the fuzz targets share. fuzzCheck aborts with a message, so libFuzzer keeps
 * the input as a crash; silenceOutput sends log lines and standard output nowhere. readUtf8 is a
 * strict decoder of its own, which both isValidUtf8 and replaceInvalidUtf8 step through text with,
 * and utf8Encode turns a scalar value back into bytes.
 */
#include "tests/fuzz/support/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/log.h"

void fuzzCheck(bool ok, std::string_view what) {
    if (ok) return;
    // A string_view need not end in a null byte, so the length goes through "%.*s".
    std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

void silenceOutput() {
    setLogSink([](std::string_view) {});
    // If /dev/null cannot be opened, standard output is left as it is.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

std::string_view bytesOf(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Decodes by bit pattern first and judges the value afterwards, unlike the code under test.
Utf8Char readUtf8(std::string_view text) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty()) return {};
    unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    // The lead byte's high bits give the length; continuation bytes (10xxxxxx) and bytes from 0xF8
    // up give 0.
    size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || text.size() < length) return {};
    // The mask keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3 and 0x07 for 4.
    char32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // This refuses overlong forms, so C0 80 decodes to 0, which is below 0x80, and is refused. It
    // also refuses surrogates and values above U+10FFFF.
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length};
}

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        Utf8Char c = readUtf8(text);
        if (c.length == 0) return false;
        text.remove_prefix(c.length);
    }
    return true;
}

std::string replaceInvalidUtf8(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        Utf8Char c = readUtf8(text);
        // Only one byte is skipped per replacement, so a cut-short sequence such as E2 82 becomes
        // two U+FFFD characters.
        if (c.length == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out += text.substr(0, c.length);
            text.remove_prefix(c.length);
        }
    }
    return out;
}

// The range is not checked: the branches pick a length by the value alone.
std::string utf8Encode(char32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}
