#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/blocking.h"
#include "platform/poll_workers.h"
#include "tests/support/eventually.h"

namespace {

// A connected pair of non-blocking stream sockets: [0] is watched, [1] is the peer.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0); }
    ~SocketPair() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

std::string readAll(int fd) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Everything a test's handler saw, in order, and a way to wait for it.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::string bytes;

    void add(const std::string& more) {
        std::lock_guard<std::mutex> hold(lock);
        bytes += more;
        changed.notify_all();
    }
    bool waitFor(const std::string& wanted) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, hangLimit, [&] { return bytes == wanted; });
    }
    // Waits until `count` bytes came, and answers what came.
    std::string waitForCount(size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, hangLimit, [&] { return bytes.size() >= count; });
        return bytes;
    }
    std::string text() {
        std::lock_guard<std::mutex> hold(lock);
        return bytes;
    }
};

// The state of the slot that holds `socket`, which changes when the socket is reported while held.
std::atomic<std::uint64_t>& slotState(PollWorkers& workers, int socket) {
    return workers.slots[socket / socketSlotsPerBlock].load()[socket % socketSlotsPerBlock].state;
}

}  // namespace

// Bytes that arrive while a thread still handles the socket are not lost: it looks once more.
// Each handler forgets its socket itself, as the one thread that holds it, once all came.
TEST(PollWorkersConcurrency, BytesThatArriveWhileHandledAreHandledToo) {
    // The workers outlive the test: a worker may still be waiting on the poller at its end.
    auto* workers = new PollWorkers;
    SocketPair pair;
    Seen seen;
    bool first = true;
    std::string got;  // touched only by the thread that holds the socket
    auto handle = [&](void*) {
        std::string bytes = readAll(pair.fd[0]);
        if (first) {
            first = false;
            // More comes before this call lets the socket go: it waits until another worker
            // took the report of it.
            std::atomic<std::uint64_t>& state = slotState(*workers, pair.fd[0]);
            std::uint64_t held = state.load();
            EXPECT_EQ(::write(pair.fd[1], "b", 1), 1);
            EXPECT_TRUE(eventually([&] { return state.load() != held; })) << "no report while held";
        }
        got += bytes;
        bool all = got == "ab";
        if (all) forgetSocket(*workers, pair.fd[0]);
        seen.add(bytes);
        return !all;
    };
    ASSERT_FALSE(openPollWorkers(*workers, handle, [] {}));
    workers->maxRunning = 2;  // room for the second worker that takes the report, on any machine
    ASSERT_EQ(ensureWorker(*workers), 0);
    ASSERT_FALSE(watchForWorkers(*workers, pair.fd[0], &pair));
    ASSERT_EQ(::write(pair.fd[1], "a", 1), 1);
    EXPECT_TRUE(seen.waitFor("ab")) << seen.text();
}

// With room for one running worker, one that waits aside (a command, a slow peer) lets another
// take up the poller, and the sockets it reports are handled meanwhile.
TEST(PollWorkersConcurrency, AWaitAsideHoldsUpNoOtherSocket) {
    auto* workers = new PollWorkers;
    SocketPair slow, quick;
    Seen seen;
    std::promise<void> waitingAside, release;
    std::shared_future<void> released = release.get_future().share();
    auto handle = [&](void* item) {
        int fd = item == &slow ? slow.fd[0] : quick.fd[0];
        std::string bytes = readAll(fd);
        if (bytes.empty()) return true;
        if (item == &slow) {
            BlockingWait aside;
            waitingAside.set_value();
            released.wait();
        }
        forgetSocket(*workers, fd);
        seen.add(bytes);
        return false;
    };
    ASSERT_FALSE(openPollWorkers(*workers, handle, [] {}));
    workers->maxRunning = 1;
    ASSERT_EQ(ensureWorker(*workers), 0);
    ASSERT_FALSE(watchForWorkers(*workers, slow.fd[0], &slow));
    ASSERT_FALSE(watchForWorkers(*workers, quick.fd[0], &quick));
    ASSERT_EQ(::write(slow.fd[1], "s", 1), 1);
    ASSERT_EQ(waitingAside.get_future().wait_for(hangLimit), std::future_status::ready);
    ASSERT_EQ(::write(quick.fd[1], "q", 1), 1);
    bool quickServed = seen.waitFor("q");
    release.set_value();
    EXPECT_TRUE(quickServed) << "the wait aside held up the other socket";
    EXPECT_EQ(seen.waitForCount(2), "qs");
}
