#pragma once
// Watches the installed application bundle and ends the process when it is removed or renamed.
#include <string>
#include <string_view>

#include "platform/notifier.h"

// What the program hands the watch: the paths it watches and reads, and how the process ends.
struct WatchSettings {
    std::string_view appPath;          // the bundle, watched with its direct entries
    std::string_view statsFileSuffix;  // appended to $HOME to find the stats file
    void (*endProcess)();              // called after the ending sequence; does not come back
};

// Sets the watch up, starts the event loop on a thread of its own and then waits for the life of
// the process. Returns only when no notifier can be made.
void initWatch(WatchSettings settings);

// Logs each event and error of `watcher`; at the first removal or renaming, runs the ending
// sequence and ends the process.
void watchAppEvents(Notifier& watcher, WatchSettings settings);

// What happens before the process ends for the removal or renaming of `eventPath`: the stats file
// at `statsPath` is deleted unless the application reports an update in progress.
void runEndingSequence(std::string_view eventPath, const std::string& statsPath);
