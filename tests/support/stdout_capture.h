#pragma once
// Sends standard output to a temp file for the length of a test, then puts it back.
#include <string>

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written to standard output so far.
    std::string text() const;

private:
    int saved_ = -1;
    int file_ = -1;
};
