#include "platform/stream_lock.h"

#include <limits.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

#include "platform/blocking.h"

namespace {

// How often a thread that waits for the lock looks whether the holder has begun to wait.
constexpr std::chrono::milliseconds lookInterval(1);

// Room for `size` bytes now: a pipe that has room takes a write of up to PIPE_BUF bytes whole.
// A failed descriptor fails at once, which counts too.
bool writesAtOnce(int fd, size_t size) {
    if (size > PIPE_BUF) return false;
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1;
}

bool full(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

}  // namespace

void StreamLock::lock() {
    if (mutex.tryLock()) return;
    while (!holderWaits.load(std::memory_order_acquire)) {
        if (mutex.tryLockFor(lookInterval)) return;
    }
    BlockingWait aside;
    mutex.lock();
}

ssize_t writeHeld(int fd, const iovec* parts, int count, StreamLock& lock) {
    size_t size = 0;
    for (int i = 0; i < count; ++i) size += parts[i].iov_len;
    if (writesAtOnce(fd, size)) {
        ssize_t n = ::writev(fd, parts, count);
        if (!full(n)) return n;
    }
    lock.holderWaits.store(true, std::memory_order_release);
    ssize_t n;
    {
        BlockingWait aside;
        while (full(n = ::writev(fd, parts, count))) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
        }
    }
    lock.holderWaits.store(false, std::memory_order_release);
    return n;
}
