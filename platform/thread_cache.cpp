#include "platform/thread_cache.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cores.h"

namespace {

// A waiting thread's mailbox, on that thread's own stack.
struct Waiting {
    std::condition_variable wake;
    std::function<void()> task;
};

struct Cache {
    std::mutex lock;
    std::vector<Waiting*> waiting;  // the most recently finished last: its stack is still warm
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
        if (static_cast<int>(c.waiting.size()) >= threadCacheLimit()) return;
        c.waiting.push_back(&self);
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
    return static_cast<int>(c.waiting.size());
}

void runOnThread(std::function<void()> task) {
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (!c.waiting.empty()) {
            Waiting* next = c.waiting.back();
            c.waiting.pop_back();
            next->task = std::move(task);
            // Under the lock: the thread cannot take the task, finish and end before this.
            next->wake.notify_one();
            return;
        }
    }
    std::thread(runTasks, std::move(task)).detach();
}
