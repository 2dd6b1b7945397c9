#pragma once
// The status of a path, reading a whole regular file, file removal, the append-only log file and
// the standard descriptors, with errors worded "OP PATH: REASON".
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

struct ExistsResult {
    bool exists;
    MaybeError error;
};
// Whether something is at `path` (links followed): (true, none) when found, (false, none) when
// nothing is there, and (true, the error) when the status query fails for another reason.
ExistsResult pathExists(std::string_view path);

struct ReadFileResult {
    std::string bytes;  // what was read before any error
    MaybeError error;
};
// Reads the whole of the regular file at `path` when it holds no more than `maxBytes`. Opening it
// never waits: a FIFO, a device or a directory is refused, and so is a larger file, of which
// nothing is kept ("file too large").
ReadFileResult readRegularFile(std::string_view path, size_t maxBytes);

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
