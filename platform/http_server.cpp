#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include "platform/http.h"
#include "platform/http_listen.h"
#include "platform/http_session.hpp"
#include "platform/log.h"

namespace http {

namespace {

// A connected socket as a Beast synchronous stream.
struct SocketStream {
    int fd;

    template <class Buffers>
    static int gather(const Buffers& buffers, iovec (&iov)[8]) {
        int count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < 8; ++it) {
            auto b = *it;
            if (b.size() == 0) continue;
            iov[count].iov_base = const_cast<void*>(static_cast<const void*>(b.data()));
            iov[count].iov_len = b.size();
            ++count;
        }
        return count;
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        iovec iov[8];
        int count = gather(buffers, iov);
        ec = {};
        if (count == 0) return 0;
        for (;;) {
            ssize_t n = ::readv(fd, iov, count);
            if (n > 0) return static_cast<std::size_t>(n);
            if (n == 0) {
                ec = boost::asio::error::eof;
                return 0;
            }
            if (errno == EINTR) continue;
            ec.assign(errno, boost::system::system_category());
            return 0;
        }
    }

    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        msghdr message{};
        iovec iov[8];
        message.msg_iov = iov;
        message.msg_iovlen = static_cast<size_t>(gather(buffers, iov));
        ec = {};
        if (message.msg_iovlen == 0) return 0;
        for (;;) {
            ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            ec.assign(errno, boost::system::system_category());
            return 0;
        }
    }

    // Declared so the type meets Beast's stream requirements; only the forms above are called.
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers);
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers);
};

// Ends the connection without a reset that could wipe a reply the peer has not read yet: our side
// is shut first, and what the peer still sends is read away for a short while.
void closeConnection(int fd) {
    ::shutdown(fd, SHUT_WR);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    size_t drained = 0;
    char scratch[16384];
    while (drained < (1u << 20)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::read(fd, scratch, sizeof scratch);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Serves one connection on its thread. Whatever goes wrong inside it, memory running out
// included, ends this connection alone.
void serveSocket(int fd, const std::string& peer, const RouteTable& routes) {
    try {
        SocketStream stream{fd};
        serveConnection(stream, routes, peer);
    } catch (...) {
        logServingPanic(peer, exceptionText());
    }
    closeConnection(fd);
}

// A failed accept, or a connection that could not be handed to a thread.
struct AcceptFailure {
    Error error;
    bool temporary = true;
};

// Accepts one connection and starts the thread that serves it.
std::optional<AcceptFailure> acceptOne(const Listener& listener, const RouteTable& routes) {
    Accepted conn = acceptConnection(listener);
    if (conn.fd < 0) {
        return AcceptFailure{systemError("accept tcp " + listener.address + ": accept4", "", conn.err),
                             conn.temporary};
    }
    try {
        std::thread(serveSocket, conn.fd, std::move(conn.peer), std::cref(routes)).detach();
    } catch (const std::system_error& e) {
        // No thread to serve it: as short of resources as a failed accept.
        ::close(conn.fd);
        return AcceptFailure{systemError("accept tcp " + listener.address + ": new thread", "",
                                         e.code().value())};
    } catch (...) {
        ::close(conn.fd);
        throw;
    }
    return std::nullopt;
}

}  // namespace

int nextAcceptPause(int previousMs) { return previousMs == 0 ? 5 : std::min(previousMs * 2, 1000); }

std::string pauseText(int ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

Error serveListener(const Listener& listener, const RouteTable& routes) {
    int pauseMs = 0;
    for (;;) {
        try {
            std::optional<AcceptFailure> failure = acceptOne(listener, routes);
            if (!failure) {
                pauseMs = 0;
                continue;
            }
            if (!failure->temporary) return std::move(failure->error);
            pauseMs = nextAcceptPause(pauseMs);
            logConcatenated({"http: Accept error: ", failure->error.text, "; retrying in ", pauseText(pauseMs)});
        } catch (...) {
            // Memory ran out while accepting: as short of resources as a failed accept.
            pauseMs = nextAcceptPause(pauseMs);
            logConcatenated({"http: Accept error: ", exceptionText(), "; retrying in ", pauseText(pauseMs)});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

Error listenAndServe(std::string_view address, const RouteTable& routes) {
    Listener listener;
    if (MaybeError failure = listenTcp(address, listener)) return *failure;
    Error failure = serveListener(listener, routes);
    ::close(listener.fd);
    return failure;
}

}  // namespace http
