#pragma once
// Lines for a stream whose reader may stop draining it for a while: a pipe that a stalled log
// collector holds, a paused terminal. A thread whose write cannot go at once waits aside
// (blocking.h), and so does a thread that waits for the lock while the holder so waits: neither
// holds up others' work, and the lines still go out one at a time, whole and in order.
#include <sys/uio.h>
#include <sys/types.h>

#include <atomic>

#include "platform/brief_lock.h"

struct StreamLock {
    BriefLock mutex;
    std::atomic<bool> holderWaits{false};  // the holder waits for its reader

    void lock();
    void unlock() { mutex.unlock(); }
};

// Writes `parts` to `fd` with one writev, by the holder of `lock`. A write that cannot go at
// once, or that finds a non-blocking descriptor full, waits for room aside. Answers as writev
// does, EAGAIN aside.
ssize_t writeHeld(int fd, const iovec* parts, int count, StreamLock& lock);
