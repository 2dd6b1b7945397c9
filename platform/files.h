#pragma once
// Whole-file reading, file removal, the append-only log file and the standard descriptors, with
// errors worded "OP PATH: REASON".
#include <string>
#include <string_view>

#include "platform/error.h"

struct ReadFileResult {
    std::string bytes;  // what was read before any error
    MaybeError error;
};
ReadFileResult readWholeFile(std::string_view path);

MaybeError removeFile(std::string_view path);

struct OpenFileResult {
    int fd = -1;  // -1 when `error` is set
    MaybeError error;
};
// Opens or creates `path` (mode 0666 less the umask) for reading and appending, close-on-exec.
// Only a regular file counts: a FIFO, a device or a directory could block or swallow writes, so
// it is refused without waiting on it.
OpenFileResult openForAppending(std::string_view path);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file opened later
// takes one of them. Call first in main.
void openStandardDescriptors();
