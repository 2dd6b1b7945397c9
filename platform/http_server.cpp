#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include "platform/blocking.h"
#include "platform/http.h"
#include "platform/http_server.h"
#include "platform/http_session.hpp"
#include "platform/log.h"
#include "platform/poll_workers.h"
#include "platform/socket_send.h"

namespace http {

namespace {

// A connected non-blocking socket as a Beast synchronous stream. A read never waits: with no
// bytes there it says would_block, and the session waits in the poller. A write waits for room,
// which only a peer that does not read makes long, as a wait aside (blocking.h).
struct SocketStream {
    int fd;
    // The peer has ended its stream, perhaps in the report of its last bytes: the poller reports
    // nothing after them, so reading goes on until the end is read.
    bool peerEnded = false;
    // The last read took all the socket had: the poller reports whatever comes after it.
    bool tookAll = true;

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
        size_t room = 0;
        for (int i = 0; i < count; ++i) room += iov[i].iov_len;
        for (;;) {
            ssize_t n = ::readv(fd, iov, count);
            tookAll = !peerEnded && n < static_cast<ssize_t>(room);
            if (n > 0) return static_cast<std::size_t>(n);
            if (n == 0) {
                ec = boost::asio::error::eof;
                return 0;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                ec = boost::asio::error::would_block;
            } else {
                ec.assign(errno, boost::system::system_category());
            }
            return 0;
        }
    }

    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        iovec iov[8];
        int count = gather(buffers, iov);
        ec = {};
        if (count == 0) return 0;
        for (;;) {
            ssize_t n = sendWithoutSignal(fd, iov, count);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                BlockingWait aside;
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            }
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

// How long, and how much, of what a peer still sends after the end is read away.
constexpr auto readAwayTime = std::chrono::milliseconds(500);
constexpr size_t readAwayLimit = 1 << 20;

// One accepted connection. Between two reports of new bytes it waits in the poller and no
// thread holds it; one thread at a time serves it.
struct Connection {
    Connection(int socket, std::string address) : fd(socket), peer(std::move(address)) {}
    int fd;
    std::string peer;
    Session session;

    // Ending: our side is shut, and what the peer still sends is read away for a while.
    bool ending = false;
    size_t readAway = 0;
    PollClock::time_point readAwayUntil;
    // In the server's list of ending connections, oldest first; the time is up once it has left
    // the list other than by its holder.
    Connection* older = nullptr;
    Connection* newer = nullptr;
    bool listed = false;
    bool timeUp = false;
};

struct Server {
    explicit Server(const RouteTable& table) : routes(table) {}
    const RouteTable& routes;
    PollWorkers workers;
    std::mutex endingLock;
    Connection* oldestEnding = nullptr;
    Connection* newestEnding = nullptr;
};

void unlist(Server& server, Connection& c) {
    (c.older ? c.older->newer : server.oldestEnding) = c.newer;
    (c.newer ? c.newer->older : server.newestEnding) = c.older;
    c.older = c.newer = nullptr;
    c.listed = false;
}

// Closes the connection for good; false, for the workers: nothing is left to wait for.
bool finish(Server& server, Connection* c) {
    {
        std::lock_guard<std::mutex> hold(server.endingLock);
        if (c->listed) unlist(server, *c);
    }
    forgetSocket(server.workers, c->fd);
    ::close(c->fd);
    delete c;
    return false;
}

bool timeIsUp(Server& server, const Connection& c) {
    std::lock_guard<std::mutex> hold(server.endingLock);
    return c.timeUp;
}

// Reads away what the peer still sends: until it closes, the limit is read, or the time is up.
bool continueEnding(Server& server, Connection* c) {
    char scratch[16384];
    while (!timeIsUp(server, *c) && c->readAway < readAwayLimit) {
        ssize_t n = ::read(c->fd, scratch, sizeof scratch);
        if (n > 0) {
            c->readAway += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
        std::lock_guard<std::mutex> hold(server.endingLock);
        if (c->timeUp) break;
        if (!c->listed) {
            c->older = server.newestEnding;
            (server.newestEnding ? server.newestEnding->newer : server.oldestEnding) = c;
            server.newestEnding = c;
            c->listed = true;
            if (server.oldestEnding == c) setAlarm(server.workers.poller, c->readAwayUntil);
        }
        return true;
    }
    return finish(server, c);
}

// Ends the connection without a reset that could wipe a reply the peer has not read yet: our side
// is shut first, and what the peer still sends is read away for a short while.
bool beginEnding(Server& server, Connection* c) {
    ::shutdown(c->fd, SHUT_WR);
    c->ending = true;
    c->readAwayUntil = PollClock::now() + readAwayTime;
    return continueEnding(server, c);
}

// The time is up for the oldest ending connections: each is shut for reading, which has the
// poller report it, and whoever takes the report closes it.
void onAlarm(Server& server) {
    std::lock_guard<std::mutex> hold(server.endingLock);
    auto now = PollClock::now();
    while (server.oldestEnding && server.oldestEnding->readAwayUntil <= now) {
        Connection* c = server.oldestEnding;
        unlist(server, *c);
        c->timeUp = true;
        ::shutdown(c->fd, SHUT_RD);
    }
    if (server.oldestEnding) setAlarm(server.workers.poller, server.oldestEnding->readAwayUntil);
}

// Serves what the connection has bytes for; false once it is closed. Whatever goes wrong inside
// it, memory running out included, ends this connection alone.
bool onBytes(Server& server, Connection* c) {
    if (c->ending) return continueEnding(server, c);
    try {
        SocketStream stream{c->fd, peerEnded(server.workers, c->fd)};
        if (serveReady(stream, c->session, server.routes, c->peer) == SessionStop::needBytes) return true;
    } catch (...) {
        logServingPanic(c->peer, exceptionText());
    }
    return beginEnding(server, c);
}

// The workers and their poller, started with the first connection.
MaybeError startServer(Server*& server, const RouteTable& routes) {
    auto made = std::make_unique<Server>(routes);
    Server* self = made.get();
    MaybeError opened = openPollWorkers(
        made->workers, [self](void* item) { return onBytes(*self, static_cast<Connection*>(item)); },
        [self] { onAlarm(*self); });
    if (opened) return opened;
    // It stays for good: connections accepted so far are still served after the accept loop ends.
    server = made.release();
    return std::nullopt;
}

// A failed accept, or a connection that could not be handed to the workers.
struct AcceptFailure {
    Error error;
    bool temporary = true;
};

// Accepts one connection and hands it to the workers.
std::optional<AcceptFailure> acceptOne(const Listener& listener, Server*& server, const RouteTable& routes) {
    Accepted conn = acceptConnection(listener);
    if (conn.fd < 0) {
        return AcceptFailure{systemError("accept tcp " + listener.address + ": " + std::string(conn.call), "", conn.err),
                             conn.temporary};
    }
    try {
        std::string failed = "accept tcp " + listener.address + ": ";
        if (!server) {
            if (MaybeError opening = startServer(server, routes)) {
                ::close(conn.fd);
                return AcceptFailure{Error{failed + opening->text}};
            }
        }
        if (int err = ensureWorker(server->workers)) {
            // No thread to serve it: as short of resources as a failed accept.
            ::close(conn.fd);
            return AcceptFailure{systemError(failed + "new thread", "", err)};
        }
        auto c = std::make_unique<Connection>(conn.fd, std::move(conn.peer));
        if (MaybeError watching = watchForWorkers(server->workers, c->fd, c.get())) {
            ::close(conn.fd);
            return AcceptFailure{Error{failed + watching->text}};
        }
        c.release();  // watched: the workers hold it now, until it ends; nothing above throws after that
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
    Server* server = nullptr;
    int pauseMs = 0;
    for (;;) {
        try {
            std::optional<AcceptFailure> failure = acceptOne(listener, server, routes);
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
