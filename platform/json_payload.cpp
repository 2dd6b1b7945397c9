#include "platform/json_payload.h"

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xbf; }

// Length of the well-formed UTF-8 sequence starting at `text[i]` (lead byte >= 0x80), or 0.
size_t utf8SequenceLength(std::string_view text, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = at(i);
    size_t length = 0;
    unsigned char low = 0x80;  // allowed range of the second byte; later bytes are plain continuations
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;   // no overlong forms
        if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Keeps the reads inside the text: a three-byte lead with only two bytes left gives 0, and
    // only the lead is replaced.
    if (text.size() - i < length) return 0;
    // The second byte has its own range. After lead 0xE0 it must be at least 0xA0, so E0 80 80, an
    // overlong form, gives 0.
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if (!isContinuation(at(i + k))) return 0;
    }
    return length;
}

void appendEscaped(std::string& out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<': out += "\\u003c"; break;
                case '>': out += "\\u003e"; break;
                case '&': out += "\\u0026"; break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += hexDigits[c >> 4];
                        out += hexDigits[c & 0xf];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        std::string_view sequence = text.substr(i, length);
        // U+2028 and U+2029 are allowed in JSON strings, but they end a line in JavaScript source,
        // so they are escaped as well.
        if (sequence == "\xe2\x80\xa8") {
            out += "\\u2028";
        } else if (sequence == "\xe2\x80\xa9") {
            out += "\\u2029";
        } else {
            out += sequence;
        }
        i += length;
    }
    out += '"';
}

}  // namespace

std::string jsonStringText(std::string_view text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

std::string jsonObjectText(const StringMap& members) {
    std::string out = "{";
    for (const auto& [key, value] : members) {
        // Until the first member is written, out holds only "{", so a comma goes before each
        // member except the first.
        if (out.size() > 1) out += ',';
        appendEscaped(out, key);
        out += ':';
        appendEscaped(out, value);
    }
    out += '}';
    return out;
}
