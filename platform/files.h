#pragma once
// Whole-file reading and file removal, with errors worded "OP PATH: REASON".
#include <string>
#include <string_view>

#include "platform/error.h"

struct ReadFileResult {
    std::string bytes;  // what was read before any error
    MaybeError error;
};
ReadFileResult readWholeFile(std::string_view path);

MaybeError removeFile(std::string_view path);
