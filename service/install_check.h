#pragma once
#include <string_view>

#include "platform/error.h"

struct ExistsResult {
    bool exists;
    MaybeError error;
};

// Whether something is at `path` (links followed): (true, none) when found, (false, none) when
// nothing is there, and (true, the error) when the status query fails for another reason.
ExistsResult appExists(std::string_view path);
