/*
 * Logs the event, then keeps the stats file unless its first record says no update is under way.
 * An absent file ends the sequence early, a file with no decodable record is kept, and only
 * App_updated false leads to removeFile. Each step logs its own line, which the tests compare one
 * by one.
 */
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "watch/stats.h"
#include "watch/watch.h"

void runEndingSequence(std::string_view eventPath, const std::string& statsPath) {
    logPrint("App deleted or renamed, stopping server", eventPath);

    ExistsResult check = pathExists(statsPath);
    logPrint("FILE path Error - ", check.error);
    if (!check.exists) {
        logPrint("FILE stats, not present");
        return;
    }

    logPrint("Deleting stats file");
    std::vector<Stats> pages = getStats(statsPath);
    if (pages.empty()) {
        // Nothing says that no update is in progress, so the file stays.
        logPrint("stats file holds no record, keeping it");
        return;
    }
    bool appUpdated = pages.front().App_updated;
    logPrint(appUpdated);
    logPrint(pages.front().Current_version);
    if (appUpdated) {
        logPrint("app update under process, DO NOT delete");
        return;
    }
    logPrint("app not under updated process, go ahead and delete stats file");
    if (MaybeError fileRemoveErr = removeFile(statsPath)) logPrint("Could not remove file", fileRemoveErr);
}
