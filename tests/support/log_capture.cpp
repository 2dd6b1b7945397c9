#include "tests/support/log_capture.h"

#include <unistd.h>

#include "platform/log.h"

LogCapture::LogCapture() {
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

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (const std::string& line : rawLines()) {
        // "YYYY/MM/DD HH:MM:SS " is 20 characters.
        std::string m = line.size() >= 20 ? line.substr(20) : line;
        if (!m.empty() && m.back() == '\n') m.pop_back();
        out.push_back(m);
    }
    return out;
}
