#pragma once
// A lock that is only ever held for a moment, as around one write: a thread that finds it taken
// spins a short while before it sleeps, so a thread that serves many connections does not leave
// its core idle while it waits.
#include <pthread.h>

#include <chrono>

class BriefLock {
public:
    BriefLock();
    ~BriefLock();
    BriefLock(const BriefLock&) = delete;
    BriefLock& operator=(const BriefLock&) = delete;

    void lock();
    bool tryLock();
    // Waits for the lock up to `limit`, spinning first as lock() does; false when it is still taken.
    bool tryLockFor(std::chrono::nanoseconds limit);
    void unlock();

private:
    pthread_mutex_t mutex_;
};
