/*
 * Splits a captured text at each line feed and keeps the lines that do not match the whole pattern
 * given. A log line must be a date-and-time stamp followed by exactly one known message. A
 * standard-output line has no stamp and must be one of two messages. Because `regex_match` needs
 * the whole line to match, two messages run together or a torn line both fail. Reported lines are
 * cut to 200 characters.
 */
#include "tests/soak/log_lines.h"

#include <regex>

namespace {

// The messages the service logs while it serves; ".*" stands for a value from the request.
const std::regex logLine(
    R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"
    R"((Starting server \.\.|created app watch channel  0x[0-9a-f]+|referrer = .*|isValid\? =  (true|false))"
    R"(|App installed\?  (true|false)|Error -  <nil>|No referrer tag found, ACCESS DENIED!)"
    R"(|error during base 64 decode illegal base64 data at input byte \d+|error during unmarshal .+)"
    R"(|error during parsing URL .+|parsed HOSTNAME = .*|Launching mac app with = )"
    R"(|Error SSO request access token NOT found |sso data in json - |sso data json stringified - )"
    R"(|Error Google authorization code NOT found |Google data in json - |Google data json stringified - )"
    R"(|Error Outlook authorization code NOT found |Outlook data in json - |Outlook data json stringified - )"
    R"(|Closing zovarov events\.\.))");

// Standard output carries no time stamp, unlike the log.
const std::regex stdoutLine(R"(No referrer tag found, ACCESS DENIED!|error in referral url=  parse ".*": .+)");

std::vector<std::string> broken(const std::string& text, const std::regex& whole) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // A tail after the last line feed means a write was cut off or still under way; it is
            // reported with this mark and ends the scan.
            out.push_back("unended: " + text.substr(start, 200));
            break;
        }
        std::string line = text.substr(start, end - start);
        // An empty line between two line feeds matches neither pattern, so it is reported too.
        if (!std::regex_match(line, whole)) out.push_back(line.substr(0, 200));
        start = end + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> brokenLogLines(const std::string& text) { return broken(text, logLine); }
std::vector<std::string> brokenStdoutLines(const std::string& text) { return broken(text, stdoutLine); }
