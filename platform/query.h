#pragma once
// Query-string decoding: "+" reads as a space and percent escapes are decoded, as in form
// encoding. Pairs split at ";" as well as at "&", though browsers only ever write "&".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct QueryPair {
    std::string key;
    std::string value;
};

// Pairs in query order: split at "&" or ";", key and value at the first "=", "+" read as a
// space, percent escapes decoded; a pair with a malformed escape is dropped, an empty one skipped.
std::vector<QueryPair> parseQuery(std::string_view raw);

// The first value of `key`, or empty text when the key is absent.
std::string queryValue(const std::vector<QueryPair>& query, std::string_view key);

// "+" as a space and "%XX" decoded; empty when an escape is malformed.
std::optional<std::string> queryUnescape(std::string_view text);
