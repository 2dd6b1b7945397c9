#pragma once
// The process's line logger: "YYYY/MM/DD HH:MM:SS message\n", one write per line under one lock.
#include <concepts>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error.h"

// The text of one operand, appended where the line is being built.
template <class T>
void appendOperand(std::string& line, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        line += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        line += std::to_string(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        line += std::string_view(value);
    } else if constexpr (std::is_same_v<T, Error>) {
        line += value.text;
    } else {
        static_assert(std::is_same_v<T, MaybeError>, "unsupported log operand");
        line += value ? std::string_view(value->text) : std::string_view("<nil>");
    }
}

// The operands joined by one space each.
inline void appendJoined(std::string&) {}
template <class First, class... Rest>
void appendJoined(std::string& line, const First& first, const Rest&... rest) {
    appendOperand(line, first);
    ((line += ' ', appendOperand(line, rest)), ...);
}

// One operand of a line: its text, and whether it was a text value (that matters to the fatal line).
struct LogOperand {
    std::string text;
    bool isText = false;
};

template <class T>
LogOperand logOperand(const T& value) {
    LogOperand operand{{}, std::is_convertible_v<const T&, std::string_view>};
    appendOperand(operand.text, value);
    return operand;
}

// Fatal message: a space only between two operands of which neither is text.
std::string joinFatalOperands(const std::vector<LogOperand>& operands);
// "YYYY/MM/DD HH:MM:SS " for the local time `when` (seconds since the epoch).
std::string logHeader(long long when);

// Receives each finished line (header, message, line feed) in one call, under the log's lock.
using LogSink = std::function<void(std::string_view line)>;
// A sink that writes each line to `fd` in one write and ignores failures. To a pipe or terminal
// whose reader does not drain it, the write waits aside (blocking.h), and so does whoever waits
// for the log meanwhile.
LogSink fdSink(int fd);
// Replaces where lines go; the log starts out on standard error.
void setLogSink(LogSink sink);

// A line under way: room for the header, then the message is appended.
std::string startLogLine();
// Stamps the date and time, ends `line` with a line feed and hands it to the sink, under the lock.
void finishLogLine(std::string& line);

// Logs the line whose message is `parts` joined with nothing between them, even when no memory
// can be had: the line is then built on the stack and cut short at 1 KiB. Never throws.
void logConcatenated(std::initializer_list<std::string_view> parts) noexcept;

void logMessage(std::string_view message);
[[noreturn]] void logFatalMessage(std::string_view message);

// Each line is built once, in place: the header, then the operands straight after it.
template <class... A>
void logPrint(const A&... operands) {
    std::string line = startLogLine();
    appendJoined(line, operands...);
    finishLogLine(line);
}

// Writes the line, then ends the process at once with status 1.
template <class... A>
[[noreturn]] void logFatal(const A&... operands) {
    logFatalMessage(joinFatalOperands({logOperand(operands)...}));
}

// Writes `line` to standard output whole, apart from other lines; a wait for a reader that does
// not drain it is a wait aside (blocking.h).
void writeStdoutLine(std::string_view line);
// A standard-output line: the operands joined by one space, a line feed, one write.
template <class... A>
void stdoutPrint(const A&... operands) {
    std::string line;
    appendJoined(line, operands...);
    line += '\n';
    writeStdoutLine(line);
}
