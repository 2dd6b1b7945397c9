/*
 * Checks that closeApp runs killall once per call with the app's process name and logs only when
 * the command exits nonzero or cannot be found. It also checks that setTimeout fires its callback
 * exactly once, no sooner than the given number of milliseconds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "service/kill_route.h"
#include "tests/support/fake_commands.h"
#include "tests/support/log_capture.h"

namespace {

using Runs = std::vector<std::vector<std::string>>;

using Clock = std::chrono::steady_clock;
// Written on the timer's thread and read on the test thread, hence atomics; lastRunAt holds the
// raw steady_clock tick count rather than a time_point.
std::atomic<int> timeoutRuns{0};
std::atomic<Clock::rep> lastRunAt{0};
void countRun() {
    lastRunAt = Clock::now().time_since_epoch().count();
    ++timeoutRuns;
}

}  // namespace

TEST(KillRoute, CloseAppRunsKillallAndLogsOnlyAFailure) {
    FakeCommands fakes;
    LogCapture log;
    fakes.install("killall");
    closeApp();
    EXPECT_TRUE(log.messages().empty());

    // Reinstalling with exit status 1 makes only the second call fail; both runs are recorded, so
    // the last check expects two identical argument lists.
    fakes.install("killall", 1);
    closeApp();
    EXPECT_EQ(log.messages(), std::vector<std::string>{"could not close app  exit status 1"});
    EXPECT_EQ(fakes.runs("killall"), (Runs{{"vovavid-izovud"}, {"vovavid-izovud"}}));
}

TEST(KillRoute, CloseAppReportsAMissingKillall) {
    FakeCommands fakes;
    LogCapture log;
    ::setenv("PATH", fakes.dir().c_str(), 1);  // a folder without "killall"
    // With PATH pointing at the empty fake folder, killall cannot be resolved, which yields the
    // "executable file not found" message.
    closeApp();
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"could not close app  exec: \"killall\": executable file not found in $PATH"});
}

TEST(KillRouteConcurrency, SetTimeoutCountsInMilliseconds) {
    const Clock::time_point start = Clock::now();
    setTimeout(countRun, 200);
    // Far beyond any delay of scheduling: only a timer that never fires, or counts in seconds,
    // takes longer.
    while (timeoutRuns.load() == 0 && Clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The extra 50 ms gives a second, unwanted firing time to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(timeoutRuns.load(), 1);
    // Rebuilding a time_point from the stored ticks shows the callback ran at least 200 ms after
    // scheduling, so the delay is not read as seconds or skipped.
    EXPECT_GE(Clock::time_point(Clock::duration(lastRunAt.load())) - start, std::chrono::milliseconds(200));
}
