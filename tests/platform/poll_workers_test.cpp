#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/blocking.h"
#include "platform/poll_workers.h"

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
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return bytes == wanted; });
    }
};

}  // namespace

// Bytes that arrive while a thread still handles the socket are not lost: it looks once more.
TEST(PollWorkersConcurrency, BytesThatArriveWhileHandledAreHandledToo) {
    // The workers outlive the test: a worker may still be waiting on the poller at its end.
    auto* workers = new PollWorkers;
    SocketPair pair;
    Seen seen;
    bool first = true;
    auto handle = [&](void*) {
        seen.add(readAll(pair.fd[0]));
        if (first) {
            first = false;
            // More comes before this call lets the socket go.
            EXPECT_EQ(::write(pair.fd[1], "b", 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    ASSERT_FALSE(openPollWorkers(*workers, handle, [] {}));
    ASSERT_EQ(ensureWorker(*workers), 0);
    ASSERT_FALSE(watchForWorkers(*workers, pair.fd[0], &pair));
    ASSERT_EQ(::write(pair.fd[1], "a", 1), 1);
    EXPECT_TRUE(seen.waitFor("ab")) << seen.bytes;
    forgetSocket(*workers, pair.fd[0]);
}

// With room for one running worker, one that waits aside (a command, a slow peer) lets another
// take up the poller, and the sockets it reports are handled meanwhile.
TEST(PollWorkersConcurrency, AWaitAsideHoldsUpNoOtherSocket) {
    auto* workers = new PollWorkers;
    SocketPair slow, quick;
    Seen seen;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto handle = [&](void* item) {
        int fd = item == &slow ? slow.fd[0] : quick.fd[0];
        std::string bytes = readAll(fd);
        if (item == &slow && !bytes.empty()) {
            BlockingWait aside;
            released.wait();
        }
        seen.add(bytes);
        return true;
    };
    ASSERT_FALSE(openPollWorkers(*workers, handle, [] {}));
    workers->maxRunning = 1;
    ASSERT_EQ(ensureWorker(*workers), 0);
    ASSERT_FALSE(watchForWorkers(*workers, slow.fd[0], &slow));
    ASSERT_FALSE(watchForWorkers(*workers, quick.fd[0], &quick));
    ASSERT_EQ(::write(slow.fd[1], "s", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the slow one goes first
    ASSERT_EQ(::write(quick.fd[1], "q", 1), 1);
    EXPECT_TRUE(seen.waitFor("q")) << seen.bytes;
    release.set_value();
    EXPECT_TRUE(seen.waitFor("qs")) << seen.bytes;
    forgetSocket(*workers, slow.fd[0]);
    forgetSocket(*workers, quick.fd[0]);
}
