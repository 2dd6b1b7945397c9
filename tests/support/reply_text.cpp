/*
 * Finds each "Date: " header that follows a CRLF and ends at the next CRLF. maskDates copies the
 * text around each value and writes "D" in its place, while dateValues collects the values. A
 * value with no closing CRLF ends the scan and is left as it is.
 */
#include "tests/support/reply_text.h"

namespace {

constexpr std::string_view datePrefix = "\r\nDate: ";

}  // namespace

std::string maskDates(std::string_view text) {
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(datePrefix, from)) != std::string_view::npos;) {
        size_t valueStart = at + datePrefix.size();
        size_t valueEnd = text.find("\r\n", valueStart);
        if (valueEnd == std::string_view::npos) break;
        out.append(text.substr(from, valueStart - from));
        out += 'D';
        // from lands on the closing CRLF, so the next copy keeps it, and a header right after can
        // still match the CRLF-led prefix.
        from = valueEnd;
    }
    out.append(text.substr(from));
    return out;
}

std::vector<std::string> dateValues(std::string_view text) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = text.find(datePrefix, at)) != std::string_view::npos;) {
        size_t valueStart = at + datePrefix.size();
        size_t valueEnd = text.find("\r\n", valueStart);
        if (valueEnd == std::string_view::npos) break;
        out.emplace_back(text.substr(valueStart, valueEnd - valueStart));
        at = valueEnd;
    }
    return out;
}
