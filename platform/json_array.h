#pragma once
// Decoding the first element of a JSON array into plain members, for callers that fill one record
// by key.
#include <functional>
#include <string>

enum class JsonKind { null, boolean, number, string, object, array };

// One member of an object as written. Only booleans and strings carry their value; other kinds are
// known by their kind alone.
struct JsonMember {
    std::string key;
    JsonKind kind = JsonKind::null;
    bool boolean = false;
    std::string string;
};

// Reads `text` as one JSON value (white space around it allowed) and hands `onMember` each member
// of the array's first element as it is read, in order and duplicate keys included, when that
// element is an object. Nothing else is kept: the later elements are only checked. True when the
// text is valid and its value is an array with at least one element; the members handed over
// count only then, since decoding never stops partway. An escaped lone surrogate reads as U+FFFD;
// the text is taken over so that it can be rewritten for that in place.
bool decodeFirstElement(std::string text, const std::function<void(const JsonMember&)>& onMember);
