#pragma once
// The installation check: start-up applies it to the Windows installation paths and "/app_check"
// to the application bundle.
#include <string_view>

#include "platform/files.h"

// Whether something is at `path`, by the file system's status query (see pathExists).
inline ExistsResult appExists(std::string_view path) { return pathExists(path); }
