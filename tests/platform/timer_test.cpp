#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/timer.h"
#include "tests/support/eventually.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Fired {
    int id;
    int place;     // in which place the queue started its thread, from 0
    pid_t thread;  // the system's id, which a later thread does not take over at once
    Clock::time_point at;
};

struct Record {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Fired> fired;
    bool slowEnded = false;
    bool othersFiredMeanwhile = false;  // while the slow callback ran
};

long threadCount() {
    long count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

bool threadExists(pid_t thread) { return std::filesystem::exists("/proc/self/task/" + std::to_string(thread)); }

// The place in which the queue started the calling callback's thread.
thread_local int startPlace = -1;

// A queue whose callbacks start on new threads of their own, as the process's queue does, and
// learn in which place they were started: threads once started may run in any order.
std::shared_ptr<TimerQueue> countingQueue() {
    auto started = std::make_shared<std::atomic<int>>(0);
    return newTimerQueue([started](std::function<void()> work) {
        int place = (*started)++;
        return startDetachedThread([place, work = std::move(work)] {
            startPlace = place;
            work();
        });
    });
}

// Arms `callback` to be due `offset` after `base`, and answers how long the call took. Timers
// armed from one reading of the clock are due in the order of their offsets, however long passes
// between the calls, as long as no one call takes as long as the gap between two offsets.
Clock::duration armAt(TimerQueue& queue, Clock::time_point base, milliseconds offset,
                      std::function<void()> callback) {
    Clock::time_point called = Clock::now();
    EXPECT_FALSE(armTimer(queue, base + offset - called, std::move(callback)));
    return Clock::now() - called;
}

}  // namespace

TEST(TimerConcurrency, EachTimerFiresOnceOnAThreadOfItsOwn) {
    auto record = std::make_shared<Record>();
    std::shared_ptr<TimerQueue> queue = countingQueue();
    // A slow callback ends only once the timers after it have fired: it must hold up none.
    auto firing = [&](int id, bool slow) {
        return [record, id, slow] {
            std::unique_lock<std::mutex> hold(record->lock);
            record->fired.push_back({id, startPlace, ::gettid(), Clock::now()});
            record->changed.notify_all();
            if (slow) {
                record->othersFiredMeanwhile =
                    record->changed.wait_for(hold, hangLimit, [&] { return record->fired.size() >= 4; });
                record->slowEnded = true;
                record->changed.notify_all();
            }
        };
    };
    // Timer 0 starts the queue's own thread, which may take long to start; once it has fired,
    // arming is no more than putting a deadline in the queue.
    EXPECT_FALSE(armTimer(*queue, milliseconds(0), firing(0, false)));
    std::unique_lock<std::mutex> hold(record->lock);
    ASSERT_TRUE(record->changed.wait_for(hold, hangLimit, [&] { return record->fired.size() == 1; }));
    hold.unlock();

    // No call waits for its timer: each takes less than the 500 ms between two deadlines.
    const Clock::time_point base = Clock::now();
    const milliseconds gap(500);
    EXPECT_LT(armAt(*queue, base, milliseconds(1500), firing(3, false)), gap) << "arming must not wait";
    EXPECT_LT(armAt(*queue, base, milliseconds(500), firing(1, true)), gap) << "arming must not wait";
    EXPECT_LT(armAt(*queue, base, milliseconds(1000), firing(2, false)), gap) << "arming must not wait";

    hold.lock();
    ASSERT_TRUE(record->changed.wait_for(hold, hangLimit, [&] { return record->fired.size() == 4; }));
    std::vector<Fired> fired = record->fired;
    hold.unlock();

    std::sort(fired.begin(), fired.end(), [](const Fired& a, const Fired& b) { return a.id < b.id; });
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fired[i].id, i);
        EXPECT_EQ(fired[i].place, i) << "timer " << fired[i].id << " started out of the order of deadlines";
        if (i > 0) {
            EXPECT_GE(fired[i].at - base, milliseconds(500 * i));
        }
        EXPECT_NE(fired[i].thread, ::gettid());
        for (int j = 0; j < i; ++j) EXPECT_NE(fired[i].thread, fired[j].thread);
    }

    // One more timer, due after all the others: once it has fired, none of them fired twice.
    EXPECT_FALSE(armTimer(*queue, milliseconds(300), firing(4, false)));
    hold.lock();
    ASSERT_TRUE(record->changed.wait_for(hold, hangLimit,
                                         [&] { return record->fired.size() >= 5 && record->slowEnded; }));
    EXPECT_EQ(record->fired.size(), 5u) << "a timer fired twice";
    EXPECT_EQ(record->fired.back().id, 4);
    EXPECT_EQ(record->fired.back().place, 4);
    EXPECT_TRUE(record->othersFiredMeanwhile) << "a slow callback held up the other timers";
}

// Armed timers wait in a queue, not on threads of their own.
TEST(TimerConcurrency, ArmedTimersCostNoThreads) {
    // While the gate is shut, the queue's thread waits at it to start a due callback: no callback
    // thread starts or ends while the test counts, however long arming takes.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = true;
    };
    auto gate = std::make_shared<Gate>();
    auto queue = newTimerQueue([gate](std::function<void()> work) {
        {
            std::unique_lock<std::mutex> hold(gate->lock);
            gate->opened.wait(hold, [&] { return gate->open; });
        }
        return startDetachedThread(std::move(work));
    });
    auto setGate = [&](bool open) {
        {
            std::lock_guard<std::mutex> hold(gate->lock);
            gate->open = open;
        }
        gate->opened.notify_all();
    };
    auto fired = std::make_shared<std::atomic<int>>(0);
    auto firstThread = std::make_shared<std::atomic<pid_t>>(0);
    // The queue's own thread runs from now on.
    ASSERT_FALSE(armTimer(*queue, milliseconds(0), [fired, firstThread] {
        *firstThread = ::gettid();
        ++*fired;
    }));
    ASSERT_TRUE(eventually([&] { return *fired == 1; }));
    // The count has settled once the first callback's thread has ended.
    ASSERT_TRUE(eventually([&] { return !threadExists(*firstThread); })) << "its thread never ended";
    setGate(false);
    long before = threadCount();
    for (int i = 0; i < 2000; ++i) EXPECT_FALSE(armTimer(*queue, milliseconds(400), [fired] { ++*fired; }));
    EXPECT_EQ(threadCount(), before);
    setGate(true);
    EXPECT_TRUE(eventually([&] { return *fired == 2001; })) << *fired << " fired";
}

// A due callback whose thread cannot be started is not dropped: it starts once a thread can be,
// here when the one callback allowed to run at a time has ended, and the order stays.
TEST(TimerConcurrency, CallbackWhoseThreadCannotStartRunsLater) {
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        int running = 0;
        int refusals = 0;
        std::vector<int> order;
    };
    auto shared = std::make_shared<Shared>();
    auto queue = newTimerQueue([shared](std::function<void()> work) {
        std::lock_guard<std::mutex> hold(shared->lock);
        // The first two attempts fail outright; later ones while a callback runs.
        if (shared->refusals < 2 || shared->running > 0) {
            ++shared->refusals;
            shared->changed.notify_all();
            return false;
        }
        ++shared->running;
        return startDetachedThread(std::move(work));
    });
    // A callback that waits for the next one ends only once the queue was refused while it ran:
    // the next timer, due meanwhile, is tried again and again until this one has ended.
    auto callback = [shared](int id, bool waitForNext) {
        return [shared, id, waitForNext] {
            std::unique_lock<std::mutex> hold(shared->lock);
            shared->order.push_back(id);
            shared->changed.notify_all();
            int before = shared->refusals;
            if (waitForNext) {
                shared->changed.wait_for(hold, hangLimit, [&] { return shared->refusals > before; });
            }
            --shared->running;
            shared->changed.notify_all();
        };
    };
    // Timer 0 starts the queue's own thread, which may take long to start, and is refused twice.
    EXPECT_FALSE(armTimer(*queue, milliseconds(0), callback(0, false)));
    std::unique_lock<std::mutex> hold(shared->lock);
    ASSERT_TRUE(
        shared->changed.wait_for(hold, hangLimit, [&] { return !shared->order.empty() && !shared->running; }));
    hold.unlock();

    // 1 is due long before 2, though armed after it; 3 is due with 2 and armed after it.
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(armTimer(*queue, milliseconds(500), callback(2, true)));
    EXPECT_LT(armAt(*queue, start, milliseconds(20), callback(1, true)), milliseconds(480))
        << "arming must not wait";
    EXPECT_FALSE(armTimer(*queue, milliseconds(500), callback(3, false)));
    hold.lock();
    ASSERT_TRUE(shared->changed.wait_for(hold, hangLimit, [&] { return shared->order.size() == 4; }))
        << shared->order.size() << " ran";
    EXPECT_GE(Clock::now() - start, milliseconds(500));
    EXPECT_GE(shared->refusals, 4);
    EXPECT_EQ(shared->order, (std::vector<int>{0, 1, 2, 3}));
}
