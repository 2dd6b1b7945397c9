#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "platform/thread_cache.h"
#include "tests/platform/failing_allocations.h"
#include "tests/support/eventually.h"

namespace {

int threadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

}  // namespace

TEST(ThreadCacheConcurrency, AFinishedThreadTakesTheNextTask) {
    std::promise<std::thread::id> first, second;
    runOnThread([&] { first.set_value(std::this_thread::get_id()); });
    std::thread::id firstId = first.get_future().get();
    ASSERT_TRUE(eventually([] { return waitingThreads() == 1; }));
    int before = threadCount();
    runOnThread([&] { second.set_value(std::this_thread::get_id()); });
    EXPECT_EQ(second.get_future().get(), firstId);
    EXPECT_EQ(threadCount(), before);
}

// Memory runs out on a thread during its task: it still waits for the next one, and takes it.
TEST(ThreadCacheConcurrency, AThreadOutOfMemoryStillWaitsForTheNextTask) {
    static std::atomic<bool> noMemory{true};
    static thread_local bool ranTheFirst = false;
    std::atomic<int> waitingDuringFirst{-1};
    runOnThread([&] {
        ranTheFirst = true;
        failAllocationsOnThisThread(&noMemory);
        waitingDuringFirst = waitingThreads();
    });
    // Nothing else finishes a task meanwhile, so the thread that ran it is the latest to wait.
    ASSERT_TRUE(eventually([&] {
        int during = waitingDuringFirst;
        return during >= 0 && waitingThreads() == during + 1;
    }));
    std::atomic<int> sawTheFirst{-1};
    runOnThread([&] {
        failAllocationsOnThisThread(nullptr);
        sawTheFirst = ranTheFirst;
    });
    ASSERT_TRUE(eventually([&] { return sawTheFirst >= 0; }));
    EXPECT_EQ(sawTheFirst, 1);
    noMemory = false;
}

// Every task runs at once, however many there are; afterwards no more than the limit stay.
TEST(ThreadCacheConcurrency, TasksRunSideBySideAndOnlyTheLimitStays) {
    std::thread([] {}).join();  // a sanitizer starts its own thread along with the first other
    int before = threadCount() - waitingThreads();  // without the ones an earlier test left waiting
    int tasks = 3 * threadCacheLimit() + 5;
    std::latch allStarted(tasks);
    std::atomic<int> finished{0};
    for (int i = 0; i < tasks; ++i) {
        runOnThread([&] {
            allStarted.arrive_and_wait();  // returns only once every task runs
            ++finished;
        });
    }
    ASSERT_TRUE(eventually([&] { return finished == tasks; }));
    ASSERT_TRUE(eventually([&] { return waitingThreads() == threadCacheLimit(); }))
        << waitingThreads() << " threads wait";
    EXPECT_TRUE(eventually([&] { return threadCount() == before + threadCacheLimit(); }))
        << threadCount() << " threads, " << before << " before";
    // The ones that stayed take new tasks.
    std::latch again(threadCacheLimit());
    for (int i = 0; i < threadCacheLimit(); ++i) runOnThread([&] { again.count_down(); });
    again.wait();
    EXPECT_LE(threadCount(), before + threadCacheLimit());
}
