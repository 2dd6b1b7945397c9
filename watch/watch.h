#pragma once
// Watches the installed application bundle and ends the process when it is removed or renamed.
#include <string>
#include <string_view>

#include "platform/notifier.h"

// Sets the watch up, starts the event loop on a thread of its own and then waits for the life of
// the process. Returns only when no notifier can be made.
void initWatch();

// Logs each event and error of `watcher`; ends the process at the first removal or renaming.
[[noreturn]] void watchAppEvents(Notifier& watcher);

// What happens before the process ends for the removal or renaming of `eventPath`: the stats file
// at `statsPath` is deleted unless the application reports an update in progress.
void runEndingSequence(std::string_view eventPath, const std::string& statsPath);
