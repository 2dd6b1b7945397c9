#pragma once
// Decoding a JSON array of objects into plain members, for callers that fill records by key.
#include <string>
#include <string_view>
#include <vector>

enum class JsonKind { null, boolean, number, string, object, array };

// One member of an object as written: every member is kept in order, duplicate keys included.
// Only booleans and strings carry their value; other kinds are known by their kind alone.
struct JsonMember {
    std::string key;
    JsonKind kind = JsonKind::null;
    bool boolean = false;
    std::string string;
};

// One element of the array: an object's members, or no members for any other kind of value.
struct JsonElement {
    bool isObject = false;
    std::vector<JsonMember> members;
};

// The elements of `text` when it is one valid JSON value and that value is an array (white space
// around it allowed). Nothing otherwise: decoding never stops partway. An escaped lone surrogate
// reads as U+FFFD.
std::vector<JsonElement> decodeJsonArray(std::string_view text);
