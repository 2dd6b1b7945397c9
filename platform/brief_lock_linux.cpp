#include "platform/brief_lock.h"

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

void BriefLock::unlock() { ::pthread_mutex_unlock(&mutex_); }
