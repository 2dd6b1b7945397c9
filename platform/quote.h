#pragma once
// Quoting text for log lines, so that control bytes, invalid UTF-8 and invisible characters show.
#include <string>
#include <string_view>

// `text` between double quotation marks: '"' and '\' escaped with a backslash; \a \b \f \n \r \t
// \v; any other byte below 0x20 and each byte that is not part of valid UTF-8 as \xNN; any other
// character that is not printable as \uNNNN, or \UNNNNNNNN above U+FFFF (lower-case hex).
std::string quoteText(std::string_view text);

// Letters, marks, numbers, punctuation, symbols and the ASCII space (see quote.cpp for how closely).
bool isPrintable(char32_t c);
