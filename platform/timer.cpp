#include "platform/timer.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/log.h"

using Clock = std::chrono::steady_clock;

struct TimerQueue : std::enable_shared_from_this<TimerQueue> {
    ThreadStarter startThread;
    std::mutex lock;
    std::condition_variable changed;  // a timer was armed, or a callback's thread ended
    // Deadline -> callback; equal deadlines keep the order in which they were armed.
    std::multimap<Clock::time_point, std::shared_ptr<std::function<void()>>> pending;
    bool waiting = false;          // the queue's own thread runs
    unsigned long endedThreads = 0;  // callback threads that have ended so far
};

namespace {

// The longest pause before a failed thread start is tried again.
constexpr std::chrono::milliseconds longestRetryPause(100);

// Starts `callback` on a thread of its own. A failure inside it ends that callback alone; its
// thread's end tells the queue, which may be waiting for a thread to be free.
bool startCallback(const std::shared_ptr<TimerQueue>& queue,
                   const std::shared_ptr<std::function<void()>>& callback) {
    try {
        return queue->startThread([queue, callback] {
            try {
                (*callback)();
            } catch (...) {
                logConcatenated({"timer: panic: ", exceptionText()});
            }
            {
                std::lock_guard<std::mutex> hold(queue->lock);
                ++queue->endedThreads;
            }
            queue->changed.notify_all();
        });
    } catch (...) {
        return false;  // no memory to hand the callback over
    }
}

// The queue's own thread: waits for the earliest deadline, then starts that callback's thread.
void waitOnDeadlines(std::shared_ptr<TimerQueue> queue) {
    std::unique_lock<std::mutex> hold(queue->lock);
    auto pause = std::chrono::milliseconds(0);
    for (;;) {
        if (queue->pending.empty()) {
            queue->changed.wait(hold);
            continue;
        }
        auto first = queue->pending.begin();
        if (Clock::now() < first->first) {
            queue->changed.wait_until(hold, first->first);
            continue;
        }
        std::shared_ptr<std::function<void()>> due = first->second;
        unsigned long endedBefore = queue->endedThreads;
        hold.unlock();
        bool started = startCallback(queue, due);
        hold.lock();
        if (started) {
            // Only this thread takes timers off the queue, so `first` still names this one.
            queue->pending.erase(first);
            pause = std::chrono::milliseconds(0);
            continue;
        }
        // Not dropped: tried again once a callback's thread ends, or after a growing pause.
        pause = std::min(std::max(pause * 2, std::chrono::milliseconds(5)), longestRetryPause);
        queue->changed.wait_for(hold, pause, [&] { return queue->endedThreads != endedBefore; });
    }
}

}  // namespace

std::shared_ptr<TimerQueue> newTimerQueue(ThreadStarter startThread) {
    auto queue = std::make_shared<TimerQueue>();
    queue->startThread = std::move(startThread);
    return queue;
}

MaybeError armTimer(TimerQueue& queue, std::chrono::nanoseconds delay, std::function<void()> callback) {
    Clock::time_point deadline = Clock::now() + delay;
    auto shared = std::make_shared<std::function<void()>>(std::move(callback));
    std::lock_guard<std::mutex> hold(queue.lock);
    if (!queue.waiting) {
        try {
            std::thread(waitOnDeadlines, queue.shared_from_this()).detach();
        } catch (const std::system_error& e) {
            return systemError("start", "timer thread", e.code().value());
        }
        queue.waiting = true;
    }
    bool earliest = queue.pending.empty() || deadline < queue.pending.begin()->first;
    queue.pending.emplace(deadline, std::move(shared));
    if (earliest) queue.changed.notify_all();
    return std::nullopt;
}

bool startDetachedThread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

MaybeError startTimer(std::chrono::nanoseconds delay, std::function<void()> callback) {
    static const std::shared_ptr<TimerQueue> processQueue = newTimerQueue(startDetachedThread);
    return armTimer(*processQueue, delay, std::move(callback));
}
