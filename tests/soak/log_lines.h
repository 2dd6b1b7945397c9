#pragma once
// Whether every line of a log or of standard output is whole: the date-and-time header (for the
// log) and one of the messages the service writes, nothing torn or run together.
#include <string>
#include <vector>

// The lines of `text` that are not whole; a text that does not end in a line feed adds its tail.
std::vector<std::string> brokenLogLines(const std::string& text);
std::vector<std::string> brokenStdoutLines(const std::string& text);
