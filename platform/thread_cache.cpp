#include "platform/thread_cache.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/cores.h"

namespace {

// A waiting thread's mailbox, on that thread's own stack. It is also the thread's place in the
// waiting list, so joining the list takes no memory and cannot fail.
struct Waiting {
    std::condition_variable wake;
    std::function<void()> task;
    Waiting* earlier = nullptr;  // the thread that finished before this one
};

struct Cache {
    std::mutex lock;
    Waiting* latest = nullptr;  // the most recently finished: its stack is still warm
    int waiting = 0;
};

Cache& cache() {
    static Cache* shared = new Cache;  // never destroyed: detached threads use it up to the end
    return *shared;
}

void runTasks(std::function<void()> task) {
    Waiting self;
    Cache& c = cache();
    for (;;) {
        task();
        task = nullptr;  // what the task held goes now, not when the next one comes
        std::unique_lock<std::mutex> hold(c.lock);
        if (c.waiting >= threadCacheLimit()) return;
        self.earlier = c.latest;
        c.latest = &self;
        ++c.waiting;
        self.wake.wait(hold, [&] { return self.task != nullptr; });
        task = std::move(self.task);
        self.task = nullptr;
    }
}

}  // namespace

int threadCacheLimit() {
    static const int limit = 4 * usableCores();
    return limit;
}

int waitingThreads() {
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.waiting;
}

void runOnThread(std::function<void()> task) {
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (Waiting* next = c.latest) {
            c.latest = next->earlier;
            --c.waiting;
            next->task = std::move(task);
            // Under the lock: the thread cannot take the task, finish and end before this.
            next->wake.notify_one();
            return;
        }
    }
    std::thread(runTasks, std::move(task)).detach();
}
