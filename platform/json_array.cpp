#include "platform/json_array.h"

#include <boost/json/basic_parser_impl.hpp>

#include "platform/json_surrogates.h"

namespace {

using boost::json::error_code;
using boost::json::string_view;

// Walks the text and hands over the first element's members. Depth 1 is the top-level array,
// depth 2 an element, depth 3 a member's value; anything deeper only counts as part of its member.
struct FirstElementHandler {
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    const std::function<void(const JsonMember&)>* onMember = nullptr;
    bool topIsArray = false;
    bool sawElement = false;
    bool inFirstObject = false;  // the first element is an object, and it is being read
    int depth = 0;               // containers open
    JsonMember member;           // the first element's member being read
    std::string text;            // a key or string of that member, as it arrives

    // Whether a key or string at the current depth belongs to a member of the first element.
    bool kept() const { return depth == 2 && inFirstObject; }

    // A value of `kind` starts; true when it is a member's own value in the first element.
    bool memberValue(JsonKind kind) {
        if (depth == 0) {
            topIsArray = kind == JsonKind::array;
            return false;
        }
        if (depth == 1) {
            inFirstObject = topIsArray && !sawElement && kind == JsonKind::object;
            sawElement = true;
            return false;
        }
        if (!kept()) return false;
        member.kind = kind;
        return true;
    }

    void handOver() {
        (*onMember)(member);
        member.boolean = false;
        member.string.clear();
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_array_begin(error_code&) {
        if (memberValue(JsonKind::array)) handOver();
        ++depth;
        return true;
    }
    bool on_array_end(std::size_t, error_code&) {
        --depth;
        return true;
    }
    bool on_object_begin(error_code&) {
        if (memberValue(JsonKind::object)) handOver();
        ++depth;
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        if (--depth == 1) inFirstObject = false;
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        if (kept()) text.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&) {
        if (!memberValue(JsonKind::string)) return true;
        text.append(s.data(), s.size());
        member.string = std::move(text);
        text.clear();
        handOver();
        return true;
    }
    bool on_key_part(string_view s, std::size_t, error_code&) {
        if (kept()) text.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        if (!kept()) return true;
        text.append(s.data(), s.size());
        member.key = std::move(text);
        text.clear();
        return true;
    }
    bool on_number_part(string_view, error_code&) { return true; }
    bool on_int64(int64_t, string_view, error_code&) {
        if (memberValue(JsonKind::number)) handOver();
        return true;
    }
    bool on_uint64(uint64_t, string_view, error_code&) {
        if (memberValue(JsonKind::number)) handOver();
        return true;
    }
    bool on_double(double, string_view, error_code&) {
        if (memberValue(JsonKind::number)) handOver();
        return true;
    }
    bool on_bool(bool b, error_code&) {
        if (memberValue(JsonKind::boolean)) {
            member.boolean = b;
            handOver();
        }
        return true;
    }
    bool on_null(error_code&) {
        if (memberValue(JsonKind::null)) handOver();
        return true;
    }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }
};

}  // namespace

bool decodeFirstElement(std::string text, const std::function<void(const JsonMember&)>& onMember) {
    replaceLoneSurrogates(text);
    boost::json::basic_parser<FirstElementHandler> parser{boost::json::parse_options{}};
    parser.handler().onMember = &onMember;
    error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || !parser.done() || used != text.size()) return false;
    const FirstElementHandler& handler = parser.handler();
    return handler.topIsArray && handler.sawElement;
}
