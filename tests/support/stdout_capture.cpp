/*
 * The constructor points descriptor 1 at an unlinked temp file and keeps a duplicate of the old
 * one. text rereads the file from offset 0 with pread, and the destructor flushes and puts
 * descriptor 1 back.
 */
#include "tests/support/stdout_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

StdoutCapture::StdoutCapture() {
    // Flushed first, so output buffered before the capture still goes to the old target.
    std::fflush(stdout);
    char templ[] = "/tmp/stdout-capture-XXXXXX";
    file_ = ::mkstemp(templ);
    ::unlink(templ);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(file_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::close(file_);
}

std::string StdoutCapture::text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(file_, buf, sizeof buf, at);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return out;
}
