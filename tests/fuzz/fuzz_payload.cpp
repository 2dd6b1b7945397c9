// The hand-off payload writer on any map: its text must parse back as the same object, with
// invalid UTF-8 replaced, and hold only valid UTF-8 with no raw byte below 0x20.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/json/parse.hpp>

#include <map>
#include <string>

#include "platform/json_payload.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

// Bytes a browser-facing or URL-carried text must never hold raw.
void checkText(std::string_view text) {
    fuzzCheck(isValidUtf8(text), "output is not valid UTF-8");
    for (unsigned char c : text) {
        fuzzCheck(c >= 0x20, "raw control byte in output");
        fuzzCheck(c != '<' && c != '>' && c != '&', "raw HTML character in output");
    }
    fuzzCheck(text.find("\xE2\x80\xA8") == std::string_view::npos &&
                  text.find("\xE2\x80\xA9") == std::string_view::npos,
              "raw line or paragraph separator in output");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    StringMap members;
    while (input.remaining_bytes() > 0) {
        std::string key = input.ConsumeRandomLengthString();
        members[key] = input.ConsumeRandomLengthString();
    }

    std::string text = jsonObjectText(members);
    checkText(text);
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(text, ec);
    fuzzCheck(!ec, "output does not parse as JSON");
    const boost::json::object* object = parsed.if_object();
    fuzzCheck(object != nullptr, "output is not an object");

    // Keys that differ only in invalid bytes meet after replacement; the later one stands.
    std::map<std::string, std::string> expected;
    for (const auto& [key, value] : members) expected[replaceInvalidUtf8(key)] = replaceInvalidUtf8(value);
    fuzzCheck(object->size() == expected.size(), "key count differs");
    for (const auto& [key, value] : expected) {
        const boost::json::value* member = object->if_contains(key);
        fuzzCheck(member && member->is_string(), "key missing or not a string");
        fuzzCheck(std::string_view(member->get_string()) == value, "value differs");
    }

    std::string_view first = members.empty() ? std::string_view() : members.begin()->first;
    std::string one = jsonStringText(first);
    checkText(one);
    boost::json::value single = boost::json::parse(one, ec);
    fuzzCheck(!ec && single.is_string() && std::string_view(single.get_string()) == replaceInvalidUtf8(first),
              "one string does not parse back");
    return 0;
}
