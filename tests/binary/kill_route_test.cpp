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
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_TRUE(d.waitForLog("Closing zovarov events..\n", 1000));

    // When each run of "killall" is first seen, polled every 20 ms.
    std::vector<milliseconds> seen;
    while (seen.size() < 2 && Clock::now() - start < milliseconds(10000)) {
        if (d.calls("killall").size() > seen.size()) {
            seen.push_back(std::chrono::duration_cast<milliseconds>(Clock::now() - start));
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_GE(seen[0], milliseconds(2900));
    EXPECT_LT(seen[0], milliseconds(4500));
    EXPECT_GE(seen[1], milliseconds(5900));
    EXPECT_LT(seen[1], milliseconds(7500));
    for (const auto& args : d.calls("killall")) {
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[1], "vovavid-izovud");
    }

    std::this_thread::sleep_for(milliseconds(300));
    std::vector<std::string> lines;
    for (const std::string& line : d.logMessages()) {
        if (line.starts_with("Closing") || line.starts_with("could not")) lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Closing zovarov events..", "could not close app  exit status 1",
                                               "could not close app  exit status 1"}));
}
