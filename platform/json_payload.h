#pragma once
// A string-to-string map as compact JSON text. The text is not fit for a URL as it stands (it
// holds quotation marks, braces and the values' own bytes); callers encode it before it goes
// into one.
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
