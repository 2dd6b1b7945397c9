#include "platform/log.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/stream_lock.h"

namespace {

// Every line of every thread passes here, each with one write under the lock. Made on first
// use, so that a line logged while the program starts finds it ready.
StreamLock& logLock() {
    static StreamLock lock;
    return lock;
}

// Standard output's lines, one at a time.
StreamLock& stdoutLock() {
    static StreamLock lock;
    return lock;
}

LogSink& currentSink() {
    static LogSink sink = fdSink(STDERR_FILENO);
    return sink;
}

// "YYYY/MM/DD HH:MM:SS " is this wide.
constexpr size_t headerWidth = sizeof "YYYY/MM/DD HH:MM:SS " - 1;

// Room for a header, whatever the year.
constexpr size_t headerRoom = 96;

// Writes the header for the local time `when` into `out`, which holds headerRoom bytes.
void formatHeader(char* out, std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    std::snprintf(out, headerRoom, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// Stamps the date and time over the first headerWidth bytes of `line` and hands it to the sink,
// under the lock, so lines reach the sink in the order of their times. Allocates nothing.
void stampAndSink(char* line, size_t length) {
    std::lock_guard<StreamLock> hold(logLock());
    // The local time is worked out once a second, not for every line.
    static std::time_t second = -1;
    static char header[headerRoom];
    std::time_t now = std::time(nullptr);
    if (now != second) {
        formatHeader(header, now);
        second = now;
    }
    std::memcpy(line, header, headerWidth);
    currentSink()(std::string_view(line, length));
}

// Writes `line` in one write if it can. A write cut short (a full disk, say) leaves the file in
// the middle of a line, so the next line first ends that fragment and starts on a line of its own.
// Where the reader may stop draining (`mayWait`), a write that cannot go at once waits aside.
void writeLine(int fd, std::string_view line, bool& midLine, bool mayWait) {
    char lineFeed = '\n';
    bool feedOwed = midLine;
    bool started = false;
    while (!line.empty()) {
        iovec parts[2];
        int count = 0;
        if (feedOwed) parts[count++] = {&lineFeed, 1};
        parts[count++] = {const_cast<char*>(line.data()), line.size()};
        ssize_t n = mayWait ? writeHeld(fd, parts, count, logLock()) : ::writev(fd, parts, count);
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

void writeAll(int fd, std::string_view data, StreamLock& held) {
    while (!data.empty()) {
        iovec part{const_cast<char*>(data.data()), data.size()};
        ssize_t n = writeHeld(fd, &part, 1, held);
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
    char buf[headerRoom];
    formatHeader(buf, static_cast<std::time_t>(when));
    return buf;
}

LogSink fdSink(int fd) {
    // A regular file never keeps a write waiting; a pipe or a terminal may.
    struct stat status {};
    bool mayWait = ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode);
    return [fd, mayWait, midLine = false](std::string_view line) mutable { writeLine(fd, line, midLine, mayWait); };
}

void setLogSink(LogSink sink) {
    std::lock_guard<StreamLock> hold(logLock());
    currentSink() = std::move(sink);
}

std::string startLogLine() {
    std::string line;
    line.reserve(128);
    line.append(headerWidth, ' ');
    return line;
}

void finishLogLine(std::string& line) {
    line += '\n';
    stampAndSink(line.data(), line.size());
}

void logConcatenated(std::initializer_list<std::string_view> parts) noexcept {
    try {
        std::string line = startLogLine();
        for (std::string_view part : parts) line += part;
        finishLogLine(line);
        return;
    } catch (...) {
    }
    // No memory for the line: it is built on the stack instead, cut short if it does not fit.
    char line[1024];
    size_t length = headerWidth;
    for (std::string_view part : parts) {
        size_t room = sizeof line - 1 - length;
        size_t take = std::min(part.size(), room);
        std::memcpy(line + length, part.data(), take);
        length += take;
    }
    line[length++] = '\n';
    try {
        stampAndSink(line, length);
    } catch (...) {
        // A sink that needs memory loses the line.
    }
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

void writeStdoutLine(std::string_view line) {
    std::lock_guard<StreamLock> hold(stdoutLock());
    writeAll(STDOUT_FILENO, line, stdoutLock());
}
