#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/cores.h"
#include "platform/http_server.h"
#include "tests/platform/failing_allocations.h"
#include "tests/support/http_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/eventually.h"

namespace {

void upHandler(http::Reply& res, const http::Request&) { res.body = "up"; }

void pathHandler(http::Reply& res, const http::Request& req) { res.body = req.path; }

// More than the socket buffers on both sides of a loopback connection hold.
const std::string bigBody(6 << 20, 'b');
void bigHandler(http::Reply& res, const http::Request&) { res.body = bigBody; }

// Memory runs out on the thread that serves the connection, once the handler has returned, until
// the test gives it back: that thread goes on to serve other connections.
std::atomic<bool> noMemory{false};
void noMemoryHandler(http::Reply&, const http::Request&) {
    noMemory = true;
    failAllocationsOnThisThread(&noMemory);
}

const http::RouteTable routes = {
    {"/", upHandler}, {"/path", pathHandler}, {"/big", bigHandler}, {"/no-memory", noMemoryHandler}};

const std::string upReplyTail = "\r\nContent-Length: 2\r\n\r\nup";

// The real listener on a port the system picks, served on a thread until the test ends.
struct LiveServer {
    http::Listener listener;
    std::thread serving;
    std::string result;
    int port = 0;

    // Memory runs out on the accepting thread while `failing` is set.
    explicit LiveServer(const std::atomic<bool>* failing = nullptr) {
        MaybeError failure = http::listenTcp("127.0.0.1:0", listener);
        EXPECT_FALSE(failure) << failure->text;
        port = std::stoi(listener.address.substr(listener.address.rfind(':') + 1));
        serving = std::thread([this, failing] {
            failAllocationsOnThisThread(failing);
            result = http::serveListener(listener, routes).text;
        });
    }

    // Makes the blocked accept fail for good, as a broken listening socket would.
    std::string stop() {
        ::shutdown(listener.fd, SHUT_RDWR);
        serving.join();
        ::close(listener.fd);
        return result;
    }

    ~LiveServer() {
        if (serving.joinable()) stop();
    }
};

std::string getText(std::string_view path, std::string_view extra = "") {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

std::vector<int> openSockets() {
    std::vector<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.string().starts_with("socket:")) out.push_back(std::stoi(entry.path().filename()));
    }
    return out;
}

// The bytes of the next reply on `client`, as they came.
std::string replyText(HttpClient& client) {
    HttpResponse reply;
    client.readReply(reply);
    return reply.raw;
}

TEST(HttpServerConcurrency, ManyConnectionsAreServedAtOnce) {
    LiveServer server;
    constexpr int clients = 48;
    constexpr int requestsEach = 25;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            HttpClient client;
            if (!client.connect(server.port)) return;
            for (int i = 0; i < requestsEach; ++i) {
                std::string path = "/path";
                if (i % 2) path = "/x" + std::to_string(c) + "-" + std::to_string(i);
                if (!client.send(getText(i % 2 ? path : "/path"))) break;
                HttpResponse reply;
                client.readReply(reply);
                std::string body = i % 2 ? "up" : "/path";
                if (reply.raw.starts_with("HTTP/1.1 200 OK\r\n") && reply.raw.ends_with("\r\n\r\n" + body)) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), clients * requestsEach);
    EXPECT_EQ(server.stop(), "accept tcp " + server.listener.address + ": accept4: invalid argument");
}

TEST(HttpServerConcurrency, MalformedRequestClosesOnlyItsOwnConnection) {
    LiveServer server;
    HttpClient steady;
    ASSERT_TRUE(steady.connect(server.port));
    ASSERT_TRUE(steady.send(getText("/")));
    EXPECT_TRUE(replyText(steady).ends_with(upReplyTail));

    HttpClient broken;
    ASSERT_TRUE(broken.connect(server.port));
    // More bytes follow the bad request, so a careless close would reset the connection and lose
    // the reply.
    ASSERT_TRUE(broken.send("BAD REQUEST LINE\r\n\r\n" + std::string(200000, 'x')));
    std::string refused;
    EXPECT_TRUE(broken.readToEnd(refused));
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 Bad Request\r\n")) << refused;
    EXPECT_TRUE(refused.ends_with("\r\nConnection: close\r\n\r\n400 Bad Request")) << refused;
    broken.abort(false);

    ASSERT_TRUE(steady.send(getText("/")));
    EXPECT_TRUE(replyText(steady).ends_with(upReplyTail));
    steady.abort(false);
    HttpClient fresh;
    ASSERT_TRUE(fresh.connect(server.port));
    ASSERT_TRUE(fresh.send(getText("/", "Connection: close\r\n")));
    std::string last;
    EXPECT_TRUE(fresh.readToEnd(last));
    EXPECT_TRUE(last.ends_with("\r\nConnection: close\r\n\r\nup")) << last;
}

// All that a new connection sending `request` gets before the server closes it.
std::string replyBeforeClose(int port, std::string_view request) {
    HttpClient client;
    std::string got;
    if (client.connect(port) && client.send(request)) client.readToEnd(got);
    return got;
}

const std::string closingUp = getText("/", "Connection: close\r\n");

// Memory runs out on the serving thread after a connection's handler: that connection ends without
// a reply and with the server's diagnostic, which is written without memory; the server goes on.
TEST(HttpServerConcurrency, RunningOutOfMemoryEndsOnlyItsOwnConnection) {
    LogPipe log;
    LiveServer server;
    EXPECT_EQ(replyBeforeClose(server.port, getText("/no-memory")), "");
    noMemory = false;
    EXPECT_TRUE(replyBeforeClose(server.port, closingUp).ends_with("\r\n\r\nup"));
    std::vector<std::string> lines = log.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(http: panic serving 127\.0\.0\.1:\d+: std::bad_alloc)")))
        << lines[0];
}

// Memory runs out on the accepting thread: the connection at hand is closed, the failure logged as
// a failed accept, and accepting goes on.
TEST(HttpServerConcurrency, RunningOutOfMemoryWhileAcceptingIsRetried) {
    LogPipe log;
    std::atomic<bool> failing{true};
    LiveServer server(&failing);
    EXPECT_EQ(replyBeforeClose(server.port, closingUp), "");
    failing = false;
    EXPECT_TRUE(replyBeforeClose(server.port, closingUp).ends_with("\r\n\r\nup"));
    std::vector<std::string> lines = log.messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "http: Accept error: std::bad_alloc; retrying in 5ms");
}

// More slow peers than there are cores: some sent half a request, some read none of a reply too
// big to be written before they do. Each waits for its peer and holds up no other connection.
TEST(HttpServerConcurrency, SlowPeersHoldUpNoOtherConnection) {
    LiveServer server;
    int slowPeers = usableCores() + 2;
    std::vector<HttpClient> halfSent(slowPeers), notReading(slowPeers);
    for (int i = 0; i < slowPeers; ++i) {
        ASSERT_TRUE(halfSent[i].connect(server.port));
        ASSERT_TRUE(halfSent[i].send("GET /path HTTP/1.1\r\nHo"));

        int small = 4096;
        ASSERT_EQ(::setsockopt(notReading[i].fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        ASSERT_TRUE(notReading[i].connect(server.port));
        ASSERT_TRUE(notReading[i].send(getText("/big")));
    }

    for (int i = 0; i < 3; ++i) {
        HttpClient quick;
        ASSERT_TRUE(quick.connect(server.port));
        ASSERT_TRUE(quick.send(getText("/")));
        EXPECT_TRUE(replyText(quick).ends_with(upReplyTail));
    }

    for (HttpClient& client : halfSent) {
        ASSERT_TRUE(client.send("st: t\r\n\r\n"));
        EXPECT_TRUE(replyText(client).ends_with("\r\nContent-Length: 5\r\n\r\n/path"));
    }
    for (HttpClient& client : notReading) {
        HttpResponse reply;
        EXPECT_EQ(client.readReply(reply), "");
        EXPECT_TRUE(reply.body == bigBody);
    }
}

// A peer that keeps its side open after the last reply: the server reads away what it still sends
// for a short while, then closes its own side all the same.
TEST(HttpServerConcurrency, EndingConnectionClosesThoughThePeerStaysOpen) {
    LiveServer server;
    HttpClient client;
    ASSERT_TRUE(client.connect(server.port));
    ASSERT_TRUE(client.send(closingUp));
    std::string reply;
    EXPECT_TRUE(client.readToEnd(reply));
    EXPECT_TRUE(reply.ends_with("\r\nConnection: close\r\n\r\nup")) << reply;
    ASSERT_TRUE(client.send("more bytes the server reads away"));

    auto serverSockets = [&] {
        std::vector<int> sockets = openSockets();
        std::erase(sockets, client.fd());
        return sockets;
    };
    eventually([&] { return serverSockets().size() <= 1; });
    EXPECT_EQ(serverSockets(), std::vector<int>{server.listener.fd});
}

// A peer that sends its requests and then ends its stream (as `nc -N` does) gets every reply that
// it asked for, then the close. On loopback the end often comes with the requests in one report,
// so the try is repeated; a request cut short by the end gets the close alone.
TEST(HttpServerConcurrency, PeerThatEndsItsStreamGetsItsRepliesThenTheClose) {
    LiveServer server;
    struct Case {
        std::string sent;
        std::vector<std::string> bodies;
    };
    const std::vector<Case> cases = {
        {getText("/"), {"up"}},
        {getText("/") + getText("/path") + getText("/"), {"up", "/path", "up"}},
        {"GET /path HTTP/1.1\r\nHo", {}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 50; ++i) {
            HttpClient client(static_cast<int>(hangLimit.count()));
            ASSERT_TRUE(client.connect(server.port));
            ASSERT_TRUE(client.send(c.sent));
            client.shutdownWrite();
            std::string got;
            ASSERT_TRUE(client.readToEnd(got)) << "no close after " << got.size() << " bytes, try " << i;
            std::vector<std::string> bodies;
            size_t parsed = 0;
            for (const HttpResponse& reply : parseResponses(got)) {
                bodies.push_back(reply.body);
                parsed += reply.raw.size();
            }
            EXPECT_EQ(bodies, c.bodies) << got;
            EXPECT_EQ(parsed, got.size()) << got;
        }
    }
}

TEST(HttpServerConcurrency, SecondListenOnATakenPortFailsAsTheSystemSaysIt) {
    LiveServer server;
    std::string address = "127.0.0.1:" + std::to_string(server.port);
    http::Listener second;
    MaybeError failure = http::listenTcp(address, second);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text, "listen tcp " + address + ": bind: address already in use");
    EXPECT_EQ(http::listenAndServe(address, routes).text,
              "listen tcp " + address + ": bind: address already in use");
}

TEST(HttpServer, AddressMustBeHostAndPort) {
    for (std::string_view address : {"127.0.0.1", "127.0.0.1:http", "127.0.0.1:70000", "nohost:80", ":"}) {
        http::Listener listener;
        MaybeError failure = http::listenTcp(address, listener);
        ASSERT_TRUE(failure) << address;
        EXPECT_EQ(failure->text, "listen tcp: address " + std::string(address) + ": invalid address");
    }
}

// Every socket of the server must stay out of the commands its handlers run.
TEST(HttpServerConcurrency, ServerSocketsAreClosedOnExec) {
    LiveServer server;
    HttpClient client;
    ASSERT_TRUE(client.connect(server.port));
    ASSERT_TRUE(client.send(getText("/")));
    ASSERT_TRUE(replyText(client).ends_with(upReplyTail));  // the connection's socket now exists

    std::vector<int> sockets = openSockets();
    std::erase(sockets, client.fd());
    EXPECT_GE(sockets.size(), 2u);  // the listener and the accepted connection
    for (int fd : sockets) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
}

std::vector<std::string> acceptErrorLines(const LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& m : log.messages()) {
        if (m.starts_with("http: Accept error: ")) out.push_back(m);
    }
    return out;
}

// Descriptors run out: the accept loop logs, pauses with a doubling pause, and serves the waiting
// connections once descriptors are free again. Linux takes the new descriptor before accept4
// waits, so a call already waiting may still take one connection; a second one must wait.
TEST(HttpServerConcurrency, AcceptRetriesTemporaryFailuresWithGrowingPauses) {
    LogCapture log;
    LiveServer server;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);

    auto starve = [&](std::vector<HttpClient>& clients) {
        // A connection socket closed later would free a descriptor below the limit.
        eventually([&] { return openSockets().size() == 1; });
        ASSERT_EQ(openSockets(), std::vector<int>{server.listener.fd});
        clients.emplace_back();  // each makes its socket now, while descriptors are left
        clients.emplace_back();
        int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        for (HttpClient& c : clients) ASSERT_TRUE(c.connect(server.port));
    };
    auto serveAfterRelief = [&](std::vector<HttpClient>& clients) {
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        for (HttpClient& c : clients) {
            ASSERT_TRUE(c.send(getText("/")));
            EXPECT_TRUE(replyText(c).ends_with(upReplyTail));
        }
        clients.clear();
    };

    const std::string line = "http: Accept error: accept tcp " + server.listener.address +
                             ": accept4: too many open files; retrying in ";
    // One connection served first, so that runtimes doing first-use work that needs descriptors
    // (sanitizers do) have done it before none are left.
    std::vector<HttpClient> clients(1);
    ASSERT_TRUE(clients[0].connect(server.port));
    serveAfterRelief(clients);
    starve(clients);
    eventually([&] { return acceptErrorLines(log).size() >= 4; });
    serveAfterRelief(clients);
    auto lines = acceptErrorLines(log);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{line + "5ms", line + "10ms", line + "20ms", line + "40ms"}));

    // The connections accepted in between start the pause over.
    size_t before = lines.size();
    starve(clients);
    eventually([&] { return acceptErrorLines(log).size() > before; });
    serveAfterRelief(clients);
    lines = acceptErrorLines(log);
    ASSERT_GT(lines.size(), before);
    EXPECT_EQ(lines[before], line + "5ms");
    EXPECT_TRUE(server.stop().ends_with(": accept4: invalid argument"));
}

TEST(HttpServer, AcceptPauseDoublesUpToOneSecond) {
    std::vector<std::string> texts;
    for (int ms = http::nextAcceptPause(0), i = 0; i < 10; ms = http::nextAcceptPause(ms), ++i) {
        texts.push_back(http::pauseText(ms));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms",
                                               "640ms", "1s", "1s"}));
}

}  // namespace
