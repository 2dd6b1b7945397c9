#pragma once
// The text of HTTP replies as the server wrote them: their dates masked or picked out.
#include <string>
#include <string_view>
#include <vector>

// `text` with every "Date: " value replaced by "D", so replies compare byte for byte.
std::string maskDates(std::string_view text);
// Every "Date: " value in `text`.
std::vector<std::string> dateValues(std::string_view text);
