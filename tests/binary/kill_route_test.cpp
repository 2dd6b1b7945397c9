#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/sandbox.h"

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(KillRouteBinary, KillAnswersAtOnceAndRunsKillallTwice) {
    Detector d;
    d.fakeCommand("killall", 1);
    d.start();
    Clock::time_point start = Clock::now();
    HttpResponse r = request("POST", "/kill?x=1");
    // At once: before the first timer can fire, 3 s after the request, and so before any run.
    bool noRunYet = d.calls("killall").empty();
    EXPECT_LT(Clock::now() - start, milliseconds(3000));
    EXPECT_TRUE(noRunYet) << "answered only after a run of killall";
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_NE(d.log().find("Closing zovarov events..\n"), std::string::npos);  // logged before the reply

    // When each run of "killall" is first seen, polled every 20 ms; the ceiling is for a hang.
    std::vector<milliseconds> seen;
    while (seen.size() < 2 && Clock::now() - start < milliseconds(30000)) {
        if (d.calls("killall").size() > seen.size()) {
            seen.push_back(std::chrono::duration_cast<milliseconds>(Clock::now() - start));
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_EQ(seen.size(), 2u);
    // No run comes before its timer's delay. How late a run may come is not bounded here: on a
    // busy machine, starting a command has been seen to take 3 s.
    EXPECT_GE(seen[0], milliseconds(3000));
    EXPECT_GE(seen[1], milliseconds(6000));
    for (const auto& args : d.calls("killall")) {
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[1], "vovavid-izovud");
    }

    // Each failure is logged once its run has ended.
    auto killLines = [&] {
        std::vector<std::string> lines = d.logMessages();
        std::erase_if(lines, [](const std::string& l) { return !l.starts_with("Closing") && !l.starts_with("could not"); });
        return lines;
    };
    Clock::time_point waited = Clock::now();
    while (killLines().size() < 3 && Clock::now() - waited < milliseconds(15000)) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(killLines(), (std::vector<std::string>{"Closing zovarov events..", "could not close app  exit status 1",
                                                     "could not close app  exit status 1"}));
}
