#include "platform/log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

std::mutex logLock;

LogSink& currentSink() {
    static LogSink sink = fdSink(STDERR_FILENO);
    return sink;
}

void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the line is lost; the caller goes on
        data.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::string joinFatalOperands(const std::vector<LogOperand>& operands) {
    std::string message;
    for (size_t i = 0; i < operands.size(); ++i) {
        if (i > 0 && !operands[i - 1].isText && !operands[i].isText) message += ' ';
        message += operands[i].text;
    }
    return message;
}

std::string logHeader(long long when) {
    std::time_t t = static_cast<std::time_t>(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

LogSink fdSink(int fd) {
    return [fd](std::string_view line) { writeAll(fd, line); };
}

void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> hold(logLock);
    currentSink() = std::move(sink);
}

constexpr size_t headerWidth = sizeof "YYYY/MM/DD HH:MM:SS " - 1;

std::string startLogLine() {
    std::string line;
    line.reserve(128);
    line.append(headerWidth, ' ');
    return line;
}

// The date and time go in under the lock, so lines reach the sink in the order of their times.
void finishLogLine(std::string& line) {
    line += '\n';
    std::lock_guard<std::mutex> hold(logLock);
    // The local time is worked out once a second, not for every line.
    static std::time_t second = -1;
    static std::string header;
    std::time_t now = std::time(nullptr);
    if (now != second) {
        header = logHeader(now);
        second = now;
    }
    line.replace(0, headerWidth, header);
    currentSink()(line);
}

void logMessage(std::string_view message) {
    std::string line = startLogLine();
    line += message;
    finishLogLine(line);
}

void logFatalMessage(std::string_view message) {
    logMessage(message);
    ::_exit(1);
}

void writeStdoutLine(std::string_view line) { writeAll(STDOUT_FILENO, line); }
