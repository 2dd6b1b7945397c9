#include "platform/json_surrogates.h"

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a "\uXXXX" escape at `at`, or -1 when there is none.
long escapedUnit(const std::string& text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    for (size_t k = at + 2; k < at + 6; ++k) {
        if (!isHex(text[k])) return -1;
    }
    return std::stol(text.substr(at + 2, 4), nullptr, 16);
}

bool isHighSurrogate(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

void replaceLoneSurrogates(std::string& text) {
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\') continue;
        long unit = escapedUnit(text, i);
        // Skipping the escaped character stops \" from being read as the end of the string.
        if (unit < 0) {
            ++i;  // a short escape such as \" or \n
            continue;
        }
        if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(text, i + 6))) {
            // A proper pair is passed over whole: 11 plus the loop's own increment covers both
            // six-byte escapes.
            i += 11;
        } else {
            if (isHighSurrogate(unit) || isLowSurrogate(unit)) text.replace(i, 6, "\\uFFFD");
            // 5 plus the loop's increment passes this six-byte escape, whether it was replaced or
            // not.
            i += 5;
        }
    }
}
