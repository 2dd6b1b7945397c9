#pragma once
// A string-to-string map as a compact JSON object, safe to hand to another program in a URL.
#include <map>
#include <string>
#include <string_view>

// Members in ascending byte order of their keys.
using StringMap = std::map<std::string, std::string>;

// "{"k":"v",...}" with no white space. Quote, backslash, control bytes, < > &, U+2028 and U+2029
// are escaped; each byte that does not begin well-formed UTF-8 becomes \ufffd.
std::string jsonObjectText(const StringMap& members);

// One JSON string, quotation marks included, by the same rules.
std::string jsonStringText(std::string_view text);
