#include "platform/json_decode.h"

#include <boost/json/parse.hpp>

#include <string>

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

// The parser refuses a surrogate escape that is not half of a pair, though JSON's grammar allows
// it; rewrite each such escape as "\uFFFD" (same length, so error offsets do not move).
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
        if (unit < 0) {
            ++i;  // a short escape such as \" or \n
            continue;
        }
        if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(text, i + 6))) {
            i += 11;
        } else {
            if (isHighSurrogate(unit) || isLowSurrogate(unit)) text.replace(i, 6, "\\uFFFD");
            i += 5;
        }
    }
}

}  // namespace

JsonResult jsonDecode(std::string_view text) {
    std::string source(text);
    replaceLoneSurrogates(source);
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    options.max_depth = 1000;
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(source, ec, {}, options);
    if (ec) return {{}, Error{ec.message()}};
    return {std::move(value), std::nullopt};
}
