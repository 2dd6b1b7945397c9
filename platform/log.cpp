#include "platform/log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

std::mutex logLock;

LogSink& currentSink() {
    static LogSink sink = fdSink(STDERR_FILENO);
    return sink;
}

// Writes `line` in one write if it can. A write cut short (a full disk, say) leaves the file in
// the middle of a line, so the next line first ends that fragment and starts on a line of its own.
void writeLine(int fd, std::string_view line, bool& midLine) {
    char lineFeed = '\n';
    bool feedOwed = midLine;
    bool started = false;
    while (!line.empty()) {
        iovec parts[2];
        int count = 0;
        if (feedOwed) parts[count++] = {&lineFeed, 1};
        parts[count++] = {const_cast<char*>(line.data()), line.size()};
        ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the rest of the line is lost; the caller goes on
        if (feedOwed) {
            feedOwed = false;
            --n;
        }
        started |= n > 0;
        line.remove_prefix(static_cast<size_t>(n));
    }
    midLine = !line.empty() && (started || feedOwed);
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
    return [fd, midLine = false](std::string_view line) mutable { writeLine(fd, line, midLine); };
}

void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> hold(logLock);
    currentSink() = std::move(sink);
}

// The date and time go in under the lock, so lines reach the sink in the order of their times.
constexpr size_t headerWidth = sizeof "YYYY/MM/DD HH:MM:SS " - 1;

std::string startLogLine() {
    std::string line;
    line.reserve(128);
    line.append(headerWidth, ' ');
    return line;
}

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
