#include "platform/brief_lock.h"

#include <time.h>

// glibc's adaptive mutex spins, for a while it learns from earlier waits, before it sleeps.
BriefLock::BriefLock() {
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    ::pthread_mutex_init(&mutex_, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
}

BriefLock::~BriefLock() { ::pthread_mutex_destroy(&mutex_); }

void BriefLock::lock() { ::pthread_mutex_lock(&mutex_); }

bool BriefLock::tryLock() { return ::pthread_mutex_trylock(&mutex_) == 0; }

// ThreadSanitizer (g++ 12) does not see pthread_mutex_clocklock take the lock, so its builds wait
// on the wall clock, which a clock change can stretch; the shipped program waits on the monotonic.
#if defined(__SANITIZE_THREAD__)
constexpr clockid_t lockClock = CLOCK_REALTIME;
#else
constexpr clockid_t lockClock = CLOCK_MONOTONIC;
#endif

bool BriefLock::tryLockFor(std::chrono::nanoseconds limit) {
    timespec until{};
    ::clock_gettime(lockClock, &until);
    auto ns = until.tv_nsec + limit.count();
    until.tv_sec += static_cast<time_t>(ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
#if defined(__SANITIZE_THREAD__)
    return ::pthread_mutex_timedlock(&mutex_, &until) == 0;
#else
    return ::pthread_mutex_clocklock(&mutex_, lockClock, &until) == 0;
#endif
}

void BriefLock::unlock() { ::pthread_mutex_unlock(&mutex_); }
