#pragma once
#include <string>
#include <string_view>

// Text made safe inside an HTML attribute or element: & < > " ' as character references.
std::string htmlEscape(std::string_view text);
