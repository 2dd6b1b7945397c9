#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/timer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Fired {
    int id;
    std::thread::id thread;
    milliseconds after;
};

struct Record {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Fired> fired;
};

}  // namespace

TEST(TimerConcurrency, EachTimerFiresOnceOnAThreadOfItsOwn) {
    auto record = std::make_shared<Record>();
    const Clock::time_point start = Clock::now();
    auto arm = [&](int id, milliseconds delay, milliseconds busy) {
        MaybeError err = startTimer(delay, [record, start, id, busy] {
            {
                std::lock_guard<std::mutex> hold(record->lock);
                record->fired.push_back(
                    {id, std::this_thread::get_id(), std::chrono::duration_cast<milliseconds>(Clock::now() - start)});
            }
            record->changed.notify_all();
            std::this_thread::sleep_for(busy);
        });
        EXPECT_FALSE(err);
    };
    arm(3, milliseconds(1500), milliseconds(0));
    arm(1, milliseconds(500), milliseconds(2500));  // a slow callback holds up no other timer
    arm(2, milliseconds(1000), milliseconds(0));
    EXPECT_LT(Clock::now() - start, milliseconds(500)) << "arming must not wait";

    std::unique_lock<std::mutex> hold(record->lock);
    ASSERT_TRUE(record->changed.wait_for(hold, std::chrono::seconds(5), [&] { return record->fired.size() == 3; }));
    const std::vector<Fired> fired = record->fired;
    hold.unlock();

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fired[i].id, i + 1);
        EXPECT_GE(fired[i].after, milliseconds(500 * (i + 1)));
        EXPECT_NE(fired[i].thread, std::this_thread::get_id());
        for (int j = 0; j < i; ++j) EXPECT_NE(fired[i].thread, fired[j].thread);
    }
    EXPECT_LT(fired[2].after, milliseconds(2500));

    std::this_thread::sleep_for(milliseconds(300));
    std::lock_guard<std::mutex> again(record->lock);
    EXPECT_EQ(record->fired.size(), 3u) << "a timer fired twice";
}
