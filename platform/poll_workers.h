#pragma once
// Threads that take what a poller reports and handle it, one item at a time each. As many run at
// a time as there are cores, no more: a handled item is quick. A thread about to wait a long or
// unknown while (blocking.h) stops counting as running and first makes sure another thread takes
// up the poller, so its wait holds up nothing else; there is no cap on how many may wait.
#include <atomic>
#include <functional>

#include "platform/blocking.h"
#include "platform/poller.h"

struct PollWorkers {
    Poller poller;
    std::function<void(void* token)> handle;  // for each token the poller answers
    int maxRunning = 1;
    std::atomic<int> running{0};  // started, and not waiting aside
    std::atomic<int> polling{0};  // of them, those waiting on the poller
    BlockingHooks hooks;
};

// Opens the poller; `handle` runs on the workers for each token it answers.
MaybeError openPollWorkers(PollWorkers& workers, std::function<void(void* token)> handle);

// Makes sure a thread will take what the poller reports next: one is waiting on it, runs and will
// come back to it, or was started now. Answers 0, or the system's error number when none runs
// and none can be started.
int ensureWorker(PollWorkers& workers);
