#include "platform/json_array.h"

#include <boost/json/basic_parser_impl.hpp>

#include "platform/json_surrogates.h"

namespace {

using boost::json::error_code;
using boost::json::string_view;

// Builds the elements while the parser walks the text. Depth 1 is the top-level array, depth 2 an
// element, depth 3 a member's value; anything deeper only counts as part of its member.
struct ArrayHandler {
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    std::vector<JsonElement> elements;
    bool topIsArray = false;
    int depth = 0;  // containers open
    std::string key;
    std::string text;  // the string being read

    // A value of `kind` starts; true when it is a member's own value (not nested further down).
    bool memberValue(JsonKind kind) {
        if (depth == 0) {
            topIsArray = kind == JsonKind::array;
            return false;
        }
        if (depth == 1) {
            elements.push_back({kind == JsonKind::object, {}});
            return false;
        }
        if (depth == 2 && elements.back().isObject) {
            elements.back().members.push_back({key, kind, false, {}});
            return true;
        }
        return false;
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_array_begin(error_code&) {
        memberValue(JsonKind::array);
        ++depth;
        return true;
    }
    bool on_array_end(std::size_t, error_code&) {
        --depth;
        return true;
    }
    bool on_object_begin(error_code&) {
        memberValue(JsonKind::object);
        ++depth;
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        --depth;
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        text.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&) {
        text.append(s.data(), s.size());
        if (memberValue(JsonKind::string)) elements.back().members.back().string = std::move(text);
        text.clear();
        return true;
    }
    bool on_key_part(string_view s, std::size_t, error_code&) {
        text.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        text.append(s.data(), s.size());
        key = std::move(text);
        text.clear();
        return true;
    }
    bool on_number_part(string_view, error_code&) { return true; }
    bool on_int64(int64_t, string_view, error_code&) {
        memberValue(JsonKind::number);
        return true;
    }
    bool on_uint64(uint64_t, string_view, error_code&) {
        memberValue(JsonKind::number);
        return true;
    }
    bool on_double(double, string_view, error_code&) {
        memberValue(JsonKind::number);
        return true;
    }
    bool on_bool(bool b, error_code&) {
        if (memberValue(JsonKind::boolean)) elements.back().members.back().boolean = b;
        return true;
    }
    bool on_null(error_code&) {
        memberValue(JsonKind::null);
        return true;
    }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }
};

}  // namespace

std::vector<JsonElement> decodeJsonArray(std::string_view text) {
    std::string source(text);
    replaceLoneSurrogates(source);
    boost::json::basic_parser<ArrayHandler> parser{boost::json::parse_options{}};
    error_code ec;
    std::size_t used = parser.write_some(false, source.data(), source.size(), ec);
    if (ec || !parser.done() || used != source.size()) return {};
    ArrayHandler& handler = parser.handler();
    if (!handler.topIsArray) return {};
    return std::move(handler.elements);
}
