#pragma once
// Collects log lines in memory for the length of a test, then puts standard error back.
#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The captured lines without their date-and-time header and line feed.
    std::vector<std::string> messages() const;
    // The captured lines exactly as the sink received them.
    std::vector<std::string> rawLines() const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// Collects log lines through a pipe, for lines written where memory has run out: the sink then
// allocates nothing. Holds up to a pipe's worth of lines.
class LogPipe {
public:
    LogPipe();
    ~LogPipe();
    LogPipe(const LogPipe&) = delete;
    LogPipe& operator=(const LogPipe&) = delete;

    // The lines written so far, without their date-and-time header and line feed.
    std::vector<std::string> messages();

private:
    int fds_[2] = {-1, -1};
    std::string text_;
};
