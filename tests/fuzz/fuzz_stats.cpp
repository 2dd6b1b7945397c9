// The stats file decoder on any file text, checked against Boost.JSON's own reading of it once
// escaped lone surrogates, which Boost.JSON refuses, read as U+FFFD.
#include <boost/json/parse.hpp>

#include <string>
#include <vector>

#include "platform/json_array.h"
#include "platform/json_surrogates.h"
#include "tests/fuzz/support/fuzz_support.h"
#include "watch/stats.h"

namespace {

// Boost.JSON's signed, unsigned and double kinds all reach the default branch and count as one
// number kind.
JsonKind kindOf(const boost::json::value& v) {
    switch (v.kind()) {
        case boost::json::kind::null: return JsonKind::null;
        case boost::json::kind::bool_: return JsonKind::boolean;
        case boost::json::kind::string: return JsonKind::string;
        case boost::json::kind::object: return JsonKind::object;
        case boost::json::kind::array: return JsonKind::array;
        default: return JsonKind::number;
    }
}

// The last member named `key`, as the streaming decoder handed them over.
const JsonMember* lastMember(const std::vector<JsonMember>& members, std::string_view key) {
    // Each match overwrites `found`, so the result is the last member with the key; null when none
    // has it.
    const JsonMember* found = nullptr;
    for (const JsonMember& m : members) {
        if (m.key == key) found = &m;
    }
    return found;
}

// A field name matches a key when the key folds to it: ASCII letters by case, and the two
// characters outside ASCII that fold into ASCII letters.
bool namesField(std::string_view key, std::string_view field) {
    // Only the key side folds, so the fields must be given in lower case; for example, the key
    // "Current_Version" names "current_version" because 'C' + 32 is 'c'. The two multi-byte
    // sequences each take up one field letter.
    while (!key.empty() && !field.empty()) {
        char want = field.front();
        if (key.starts_with("\xC5\xBF") && want == 's') {
            key.remove_prefix(2);
        } else if (key.starts_with("\xE2\x84\xAA") && want == 'k') {
            key.remove_prefix(3);
        } else if (key.front() == want || (key.front() >= 'A' && key.front() <= 'Z' && key.front() + 32 == want)) {
            key.remove_prefix(1);
        } else {
            return false;
        }
        field.remove_prefix(1);
    }
    // Both must run out together, so a key that is only a prefix of the field, or longer than it,
    // does not match.
    return key.empty() && field.empty();
}

// The rewrite touches only escapes of surrogates that Boost.JSON refuses, each in place.
void checkReadable(std::string_view text, const std::string& readable) {
    fuzzCheck(readable.size() == text.size(), "rewrite moved text");
    boost::system::error_code ec;
    boost::json::parse(text, ec);
    // Text that Boost.JSON already reads holds no refused surrogate, so the rewrite must leave it
    // untouched.
    if (!ec) fuzzCheck(readable == text, "rewrite changed text Boost.JSON reads");
    for (size_t at = 0; at < text.size(); ++at) {
        if (readable[at] == text[at]) continue;
        size_t escape = at;
        while (escape > 0 && at - escape < 5 && text[escape] != '\\') --escape;
        fuzzCheck(text.compare(escape, 2, "\\u") == 0 && readable.compare(escape, 6, "\\uFFFD") == 0,
                  "rewrite outside a \\u escape");
        // Surrogate escapes run from D800 to DFFF, so their first hex digit is always 'd' or 'D'.
        fuzzCheck(text[escape + 2] == 'd' || text[escape + 2] == 'D', "rewrite of an escape that is no surrogate");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = bytesOf(data, size);
    std::vector<JsonMember> members;
    // Members reach the callback one by one as the decoder streams them; `decoded` says whether a
    // first element was found.
    bool decoded = decodeFirstElement(std::string(text), [&](const JsonMember& m) { members.push_back(m); });
    std::vector<Stats> records = decodeStats(std::string(text));
    // A record exists exactly when a first element does; there is never more than one.
    fuzzCheck(records.size() == (decoded ? 1u : 0u), "a record without a first element, or none with one");

    std::string readable(text);
    replaceLoneSurrogates(readable);
    checkReadable(text, readable);
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(readable, ec);
    // A parse failure, a non-array or an empty array all mean there is no first element to find.
    if (ec || !parsed.is_array() || parsed.get_array().empty()) {
        fuzzCheck(!decoded, "a first element of text that is not one JSON array with elements");
        return 0;
    }
    fuzzCheck(decoded, "the first element missed");
    const boost::json::object* object = parsed.get_array()[0].if_object();
    // A first element that is not an object yields no members and leaves the record at its
    // defaults.
    if (!object) {
        fuzzCheck(members.empty(), "members of a non-object");
        fuzzCheck(!records[0].App_updated && records[0].Current_version.empty(), "fields of a non-object");
        return 0;
    }
    // Repeated keys collapse into one entry in the parsed object but each reaches the callback, so
    // the streamed members can only outnumber the object's entries.
    fuzzCheck(members.size() >= object->size(), "members lost");
    for (const auto& member : *object) {
        const JsonMember* mine = lastMember(members, member.key());
        fuzzCheck(mine != nullptr, "member missing");
        fuzzCheck(mine->kind == kindOf(member.value()), "member kind differs");
        if (mine->kind == JsonKind::string) {
            fuzzCheck(mine->string == std::string_view(member.value().get_string()), "string differs");
        }
        if (mine->kind == JsonKind::boolean) {
            fuzzCheck(mine->boolean == member.value().get_bool(), "boolean differs");
        }
    }
    // Without repeated keys the object's order is the text's, so the record can be rebuilt.
    if (members.size() != object->size()) return 0;
    // Members are walked in text order, so a later key that folds to the same field overwrites an
    // earlier one; a value of the wrong type leaves that field at its default.
    Stats expected;
    for (const auto& member : *object) {
        if (namesField(member.key(), "app_updated") && member.value().is_bool()) {
            expected.App_updated = member.value().get_bool();
        } else if (namesField(member.key(), "current_version") && member.value().is_string()) {
            expected.Current_version = member.value().get_string();
        }
    }
    fuzzCheck(records[0].App_updated == expected.App_updated &&
                  records[0].Current_version == expected.Current_version,
              "record differs");
    return 0;
}
