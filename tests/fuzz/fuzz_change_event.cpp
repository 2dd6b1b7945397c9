// The change event's text form on any path and set of operations: valid UTF-8, no raw control
// character, and the quoted path reads back as the original bytes.
#include <string>

#include "platform/notifier.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads `digits` lower-case hex digits after an escape letter at the front of `text`.
long readHex(std::string_view& text, size_t digits) {
    fuzzCheck(text.size() >= digits, "escape cut short");
    long value = 0;
    for (size_t i = 0; i < digits; ++i) {
        int d = hexValue(text[i]);
        fuzzCheck(d >= 0, "bad hex digit in escape");
        value = value * 16 + d;
    }
    text.remove_prefix(digits);
    return value;
}

// The bytes a quoted text stands for, up to its closing quotation mark, which it removes.
std::string unquote(std::string_view& text) {
    fuzzCheck(!text.empty() && text.front() == '"', "no opening quotation mark");
    text.remove_prefix(1);
    std::string out;
    constexpr std::string_view letters = "abfnrtv";
    constexpr std::string_view controls = "\a\b\f\n\r\t\v";
    while (true) {
        fuzzCheck(!text.empty(), "no closing quotation mark");
        char c = text.front();
        text.remove_prefix(1);
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        fuzzCheck(!text.empty(), "dangling backslash");
        char e = text.front();
        text.remove_prefix(1);
        if (e == '"' || e == '\\') {
            out += e;
        } else if (size_t at = letters.find(e); at != std::string_view::npos) {
            out += controls[at];
        } else if (e == 'x') {
            out += static_cast<char>(readHex(text, 2));
        } else if (e == 'u') {
            out += utf8Encode(static_cast<char32_t>(readHex(text, 4)));
        } else if (e == 'U') {
            out += utf8Encode(static_cast<char32_t>(readHex(text, 8)));
        } else {
            fuzzCheck(false, "unknown escape");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ChangeEvent event{std::string(bytesOf(data + 1, size - 1)), data[0]};
    std::string text = changeEventText(event);

    fuzzCheck(isValidUtf8(text), "text is not valid UTF-8");
    for (std::string_view rest = text; !rest.empty();) {
        Utf8Char c = readUtf8(rest);
        fuzzCheck(c.code >= 0x20 && !(c.code >= 0x7F && c.code <= 0x9F), "raw control character");
        fuzzCheck(c.code != 0x2028 && c.code != 0x2029, "raw line or paragraph separator");
        rest.remove_prefix(c.length);
    }

    std::string_view rest = text;
    fuzzCheck(unquote(rest) == event.path, "quoted path does not read back");
    std::string names;
    for (auto [bit, name] : {std::pair{opCreate, "CREATE"}, {opRemove, "REMOVE"}, {opWrite, "WRITE"},
                             {opRename, "RENAME"}, {opChmod, "CHMOD"}}) {
        if (event.ops & bit) names += (names.empty() ? "" : "|") + std::string(name);
    }
    fuzzCheck(rest == ": " + names, "operation names differ");
    return 0;
}
