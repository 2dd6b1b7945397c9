#pragma once
// The process's line logger: "YYYY/MM/DD HH:MM:SS message\n", one write per line under one lock.
#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error.h"

// One operand of a line: its text, and whether it was a text value (that matters to the fatal line).
struct LogOperand {
    std::string text;
    bool isText = false;
};

template <class T>
LogOperand logOperand(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return {value ? "true" : "false", false};
    } else if constexpr (std::is_integral_v<T>) {
        return {std::to_string(value), false};
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return {std::string(std::string_view(value)), true};
    } else if constexpr (std::is_same_v<T, Error>) {
        return {value.text, false};
    } else {
        static_assert(std::is_same_v<T, MaybeError>, "unsupported log operand");
        return {value ? value->text : "<nil>", false};
    }
}

// Ordinary message: the operands joined by one space each.
std::string joinOperands(const std::vector<LogOperand>& operands);
// Fatal message: a space only between two operands of which neither is text.
std::string joinFatalOperands(const std::vector<LogOperand>& operands);
// "YYYY/MM/DD HH:MM:SS " for the local time `when` (seconds since the epoch).
std::string logHeader(long long when);

// Receives each finished line (header, message, line feed) in one call, under the log's lock.
using LogSink = std::function<void(std::string_view line)>;
// A sink that writes each line to `fd` in one write and ignores failures.
LogSink fdSink(int fd);
// Replaces where lines go; the log starts out on standard error.
void setLogSink(LogSink sink);

void logMessage(const std::string& message);
[[noreturn]] void logFatalMessage(const std::string& message);

template <class... A>
void logPrint(const A&... operands) {
    logMessage(joinOperands({logOperand(operands)...}));
}

// Writes the line, then ends the process at once with status 1.
template <class... A>
[[noreturn]] void logFatal(const A&... operands) {
    logFatalMessage(joinFatalOperands({logOperand(operands)...}));
}

// A standard-output line: the operands joined by one space, a line feed, one write.
void stdoutMessage(const std::string& message);
template <class... A>
void stdoutPrint(const A&... operands) {
    stdoutMessage(joinOperands({logOperand(operands)...}));
}
