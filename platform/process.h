#pragma once
// Runs system commands found through PATH, without a shell, and waits for them.
#include <string>
#include <vector>

#include "platform/error.h"

// Runs `name` with `args` (argv[0] is `name`), stdin/stdout/stderr on /dev/null, the service's
// environment and working directory, and waits for it without a time limit. Failure texts:
// `exec: "NAME": executable file not found in $PATH`, "exit status N", "signal: NAME", or the
// system error.
MaybeError runCommand(const std::string& name, const std::vector<std::string>& args);
