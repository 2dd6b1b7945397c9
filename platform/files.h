#pragma once
// The status of a path, whole-file reading and file removal, with errors worded "OP PATH: REASON".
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
ReadFileResult readWholeFile(std::string_view path);

MaybeError removeFile(std::string_view path);
