#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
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
    pid_t thread;  // the system's id, which a later thread does not take over at once
    milliseconds after;
};

struct Record {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Fired> fired;
};

long threadCount() {
    long count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Waits up to `limit` for `done`, polled every 5 ms.
template <class Done>
bool waitFor(Done done, milliseconds limit = milliseconds(10000)) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

}  // namespace

TEST(TimerConcurrency, EachTimerFiresOnceOnAThreadOfItsOwn) {
    auto record = std::make_shared<Record>();
    const Clock::time_point start = Clock::now();
    auto arm = [&](int id, milliseconds delay, milliseconds busy) {
        MaybeError err = startTimer(delay, [record, start, id, busy] {
            {
                std::lock_guard<std::mutex> hold(record->lock);
                record->fired.push_back(
                    {id, ::gettid(), std::chrono::duration_cast<milliseconds>(Clock::now() - start)});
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
        EXPECT_NE(fired[i].thread, ::gettid());
        for (int j = 0; j < i; ++j) EXPECT_NE(fired[i].thread, fired[j].thread);
    }
    EXPECT_LT(fired[2].after, milliseconds(2500));

    std::this_thread::sleep_for(milliseconds(300));
    std::lock_guard<std::mutex> again(record->lock);
    EXPECT_EQ(record->fired.size(), 3u) << "a timer fired twice";
}

// Armed timers wait in a queue, not on threads of their own.
TEST(TimerConcurrency, ArmedTimersCostNoThreads) {
    auto fired = std::make_shared<std::atomic<int>>(0);
    startTimer(milliseconds(0), [fired] { ++*fired; });  // the queue's own thread is running now
    ASSERT_TRUE(waitFor([&] { return *fired == 1; }));
    long before = threadCount();
    for (int i = 0; i < 2000; ++i) EXPECT_FALSE(startTimer(milliseconds(400), [fired] { ++*fired; }));
    EXPECT_EQ(threadCount(), before);
    EXPECT_TRUE(waitFor([&] { return *fired == 2001; }));
}

// A due callback whose thread cannot be started is not dropped: it starts once a thread can be,
// here when the one callback allowed to run at a time has ended, and the order stays.
TEST(TimerConcurrency, CallbackWhoseThreadCannotStartRunsLater) {
    struct Shared {
        std::atomic<int> running{0};
        std::atomic<int> refusals{0};
        std::mutex lock;
        std::vector<int> order;
    };
    auto shared = std::make_shared<Shared>();
    auto queue = newTimerQueue([shared](std::function<void()> work) {
        // The first two attempts fail outright; later ones while a callback runs.
        if (shared->refusals < 2 || shared->running > 0) {
            ++shared->refusals;
            return false;
        }
        ++shared->running;
        return startDetachedThread(std::move(work));
    });
    auto callback = [shared](int id) {
        return [shared, id] {
            std::this_thread::sleep_for(milliseconds(60));
            {
                std::lock_guard<std::mutex> hold(shared->lock);
                shared->order.push_back(id);
            }
            --shared->running;
        };
    };
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(armTimer(*queue, milliseconds(40), callback(2)));
    EXPECT_FALSE(armTimer(*queue, milliseconds(20), callback(1)));
    EXPECT_FALSE(armTimer(*queue, milliseconds(40), callback(3)));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(shared->lock);
        return shared->order.size() == 3;
    }));
    EXPECT_GE(Clock::now() - start, milliseconds(20 + 3 * 60));
    EXPECT_GE(shared->refusals, 4);
    std::lock_guard<std::mutex> hold(shared->lock);
    EXPECT_EQ(shared->order, (std::vector<int>{1, 2, 3}));
}
