/*
 * Redirects the process log sink while the object lives, either into a vector guarded by a mutex
 * (LogCapture) or into a non-blocking pipe (LogPipe). Each destructor restores a sink that writes
 * to standard error. Both strip the date-and-time prefix and the trailing line feed when returning
 * messages.
 */
#include "tests/support/log_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/log.h"

LogCapture::LogCapture() {
    // Appends under lock_, the mutex rawLines also takes, so reading and appending never overlap.
    setLogSink([this](std::string_view line) {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() { setLogSink(fdSink(STDERR_FILENO)); }

std::vector<std::string> LogCapture::rawLines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
}

namespace {

// A raw line without its header ("YYYY/MM/DD HH:MM:SS " is 20 characters) and line feed.
std::string messageOf(const std::string& line) {
    // Lines shorter than the header are returned whole.
    std::string m = line.size() >= 20 ? line.substr(20) : line;
    if (!m.empty() && m.back() == '\n') m.pop_back();
    return m;
}

}  // namespace

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (const std::string& line : rawLines()) out.push_back(messageOf(line));
    return out;
}

LogPipe::LogPipe() {
    // The non-blocking read end lets messages() drain without waiting; if pipe2 fails, the sink
    // stays unchanged.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) == 0) setLogSink(fdSink(fds_[1]));
}

LogPipe::~LogPipe() {
    setLogSink(fdSink(STDERR_FILENO));
    ::close(fds_[0]);
    ::close(fds_[1]);
}

std::vector<std::string> LogPipe::messages() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<size_t>(n));
    std::vector<std::string> out;
    for (size_t start = 0, end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(messageOf(text_.substr(start, end + 1 - start)));
    }
    return out;
}
