/*
 * Runs runEndingSequence on a stats file in a fresh TempDir and compares the logged messages and
 * whether the file survives. Each table case writes its content, or none, and expects the shared
 * opening lines followed by its own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "watch/watch.h"

namespace {

using Lines = std::vector<std::string>;

// The event path, then the existence check's error, which prints as <nil> both when the file is
// there and when it is simply missing.
const Lines opening = {"App deleted or renamed, stopping server /b.app/Contents", "FILE path Error -  <nil>"};

Lines after(const Lines& head, const Lines& tail) {
    Lines all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

}  // namespace

TEST(EndingSequence, DeletesTheStatsFileUnlessAnUpdateIsUnderWay) {
    struct Case {
        const char* what;
        const char* content;  // nullptr: no stats file
        Lines lines;
        bool kept;
    } cases[] = {
        {"absent", nullptr, after(opening, {"FILE stats, not present"}), false},
        {"updating", R"([{"current_version":"5.0","app_updated":true}])",
         after(opening, {"Deleting stats file", "true", "5.0", "app update under process, DO NOT delete"}), true},
        {"not updating", R"([{"app_updated":false,"current_version":"5.0"},{"app_updated":true}])",
         after(opening, {"Deleting stats file", "false", "5.0",
                         "app not under updated process, go ahead and delete stats file"}),
         false},
        {"key in capitals", R"([{"APP_UPDATED":true}])",
         after(opening, {"Deleting stats file", "true", "", "app update under process, DO NOT delete"}), true},
        {"flag as text", R"([{"app_updated":"true"}])",
         after(opening, {"Deleting stats file", "false", "",
                         "app not under updated process, go ahead and delete stats file"}),
         false},
        {"no record", "[]", after(opening, {"Deleting stats file", "stats file holds no record, keeping it"}), true},
        {"not JSON", "{", after(opening, {"Deleting stats file", "stats file holds no record, keeping it"}), true},
    };
    // A fresh TempDir and LogCapture for each case keep one case's file and messages out of the
    // next.
    for (const auto& c : cases) {
        TempDir tmp;
        const std::string stats = tmp.path + "/stats.json";
        // A null content leaves no file, so the sequence takes its not-present branch.
        if (c.content) std::ofstream(stats) << c.content;
        LogCapture log;
        runEndingSequence("/b.app/Contents", stats);
        EXPECT_EQ(log.messages(), c.lines) << c.what;
        EXPECT_EQ(::access(stats.c_str(), F_OK) == 0, c.kept) << c.what;
    }
}

TEST(EndingSequence, AStatsPathThatCannotBeCheckedCountsAsPresentAndIsKept) {
    TempDir tmp;
    // A regular file named "file" stands where a directory is expected, so stat and open fail with
    // "not a directory". The check then counts the path as present, getStats finds no record, and
    // the file is kept.
    const std::string stats = tmp.path + "/file/stats.json";
    std::ofstream(tmp.path + "/file") << "[]";
    LogCapture log;
    runEndingSequence("/b.app", stats);
    EXPECT_EQ(log.messages(), (Lines{
                                  "App deleted or renamed, stopping server /b.app",
                                  "FILE path Error -  stat " + stats + ": not a directory",
                                  "Deleting stats file",
                                  "Error reading stats.json file open " + stats + ": not a directory",
                                  "stats file holds no record, keeping it",
                              }));
}
