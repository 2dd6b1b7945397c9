#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <latch>
#include <regex>

#include "platform/cores.h"
#include "tests/support/sandbox.h"

namespace {

const std::string upText = "Zovarov Dadaza detector service up & running...!";
const std::regex imfDate(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");

void expectUpAndRunning(const HttpResponse& r, bool head = false) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(upText.size()));
    EXPECT_TRUE(std::regex_match(r.header("Date"), imfDate)) << r.header("Date");
    EXPECT_EQ(r.body, head ? "" : upText);
}

}  // namespace

TEST(Startup, OrdinaryStartLogsAndServes) {
    Detector d;
    d.start();
    expectUpAndRunning(request("GET", "/"));
    EXPECT_EQ(d.serverMessages(), std::vector<std::string>{"Starting server .."});
    EXPECT_EQ(d.err(), "");
    EXPECT_TRUE(std::regex_search(d.log(), std::regex(R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Starting server \.\.\n)")));
}

TEST(Startup, TakenPortEndsWithStatusOne) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(19170);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    Detector d;
    d.start();
    EXPECT_EQ(d.waitExit(), 1);
    EXPECT_EQ(d.serverMessages(), (std::vector<std::string>{
                                      "Starting server ..",
                                      "Error starting server",
                                      "ListenAndServe: listen tcp 127.0.0.1:19170: bind: address already in use",
                                  }));
    ::close(fd);
}

TEST(Startup, ExistingLogIsAppendedTo) {
    Detector d;
    writeFile(d.work + "/detector-log", "earlier line\n");
    d.start();
    EXPECT_EQ(d.log().rfind("earlier line\n", 0), 0u);
    EXPECT_NE(d.log().find(" Starting server ..\n"), std::string::npos);
}

TEST(Startup, WindowsPathsNamedInTheWorkingDirectoryLogNothing) {
    Detector d;
    writeFile(d.work + "/C:\\Program Files\\Zovarov Dadaza\\Zovarov Dadaza.exe", "x");
    d.start();
    EXPECT_EQ(d.serverMessages(), std::vector<std::string>{"Starting server .."});
    EXPECT_EQ(d.err(), "");
}

// A working directory that cannot be written keeps the log on standard error.
TEST(Startup, UnwritableWorkingDirectoryLogsToStandardError) {
    Detector d;
    ASSERT_EQ(::mount("tmpfs", d.work.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
    d.start();
    expectUpAndRunning(request("GET", "/"));
    std::string err = d.err();
    EXPECT_TRUE(std::regex_search(err, std::regex(
        R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d error opening log file: -  open detector-log: read-only file system\n)")))
        << err;
    EXPECT_NE(err.find(" Starting server ..\n"), std::string::npos) << err;
}

// A log file that is not a regular file could block every line once nobody reads it (a FIFO), or
// swallow them (a device): it is refused as an open that failed, and lines stay on standard error.
TEST(Startup, LogFileThatIsNotARegularFileIsRefused) {
    std::vector<IrregularFile> cases = irregularFiles();
    cases.push_back({"directory", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, "is a directory"});
    // Each request logs its Referer; together they hold more than a pipe does.
    const std::string referer = "Referer: https://www.zovarov.com/" + std::string(8000, 'r');
    for (const IrregularFile& c : cases) {
        SCOPED_TRACE(c.what);
        Detector d;
        c.make(d.work + "/detector-log");
        d.start();
        for (int i = 0; i < 12; ++i) ASSERT_EQ(::exchange("GET /app_check HTTP/1.1\r\nHost: x\r\n" + referer +
                                                         "\r\nConnection: close\r\n\r\n").substr(0, 12),
                                              "HTTP/1.1 400");
        std::string err = d.err();
        EXPECT_TRUE(std::regex_search(err, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d error opening log file: -  open detector-log: )" +
                                                      std::string(c.reason) + "\n")))
            << err.substr(0, 300);
        EXPECT_NE(err.find(" Starting server ..\n"), std::string::npos) << err.substr(0, 300);
        EXPECT_GT(err.size(), 12u * 8000u);
    }
}

// Started with standard descriptors closed, the service puts /dev/null on them before it opens
// anything, so the log file cannot take standard output's place.
TEST(Startup, ClosedStandardDescriptorsGetTheNullDevice) {
    for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
        SCOPED_TRACE(closed.size());
        Detector d;
        d.closedDescriptors = closed;
        d.start();
        EXPECT_EQ(request("GET", "/app_check").status, 401);  // writes its refusal to standard output
        for (int fd : closed) {
            EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(d.pid()) + "/fd/" + std::to_string(fd)),
                      "/dev/null");
        }
        for (const std::string& line : d.logMessages()) {
            EXPECT_EQ(line.find("ACCESS DENIED"), std::string::npos) << d.log();
        }
        EXPECT_TRUE(std::regex_search(d.log(), std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"))) << d.log();
    }
}

TEST(Startup, EveryOtherPathAndMethodGetsTheUpAndRunningText) {
    Detector d;
    d.start();
    struct Case {
        const char* method;
        const char* target;
    } cases[] = {
        {"GET", "/"},           {"GET", "/app_check/"}, {"GET", "/APP_CHECK"},
        {"GET", "/kill/now"},   {"GET", "/nothing?x=1"}, {"POST", "/"},
        {"DELETE", "/other"},   {"GET", "/%6Eothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        expectUpAndRunning(request(c.method, c.target));
    }
    expectUpAndRunning(request("HEAD", "/"), true);
}

TEST(Startup, ReplyIsExactOnTheWire) {
    Detector d;
    d.start();
    std::string raw = exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::regex whole(
        "HTTP/1\\.1 200 OK\r\n"
        "(([A-Za-z-]+): [^\r\n]*\r\n)+"
        "\r\n" +
        upText.substr(0, 0) + "Zovarov Dadaza detector service up & running\\.\\.\\.!");
    EXPECT_TRUE(std::regex_match(raw, whole)) << raw;
    auto r = parseResponses(raw);
    ASSERT_EQ(r.size(), 1u);
    std::vector<std::string> names;
    for (const auto& h : r[0].headers) names.push_back(h.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Content-Length", "Content-Type", "Date"}));
}

TEST(Startup, UncleanPathsAreRedirectedToTheirCleanForm) {
    Detector d;
    d.start();
    struct Case {
        const char* target;
        const char* location;
        const char* href;  // the location as HTML text
    } cases[] = {
        {"//x", "/x", "/x"},
        {"/a/../b", "/b", "/b"},
        {"/./x", "/x", "/x"},
        {"/a//b/", "/a/b/", "/a/b/"},
        {"/a/..//kill?q=1&r", "/kill?q=1&r", "/kill?q=1&amp;r"},
        {"/a/%2e%2e/app_check", "/app_check", "/app_check"},
        {"//x%0d%0aSet-Cookie:%20a", "/x%0D%0ASet-Cookie:%20a", "/x%0D%0ASet-Cookie:%20a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = request("GET", c.target);
        EXPECT_EQ(r.status, 301);
        EXPECT_EQ(r.header("Location"), c.location);
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(r.body, std::string("<a href=\"") + c.href + "\">Moved Permanently</a>.\n\n");
    }
    auto head = request("HEAD", "//x");
    EXPECT_EQ(head.status, 301);
    EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
    auto post = request("POST", "//x");
    EXPECT_EQ(post.status, 301);
    EXPECT_EQ(post.header("Location"), "/x");
    EXPECT_FALSE(post.has("Content-Type"));
    EXPECT_EQ(post.body, "");
}

TEST(Startup, KeepAliveServesSeveralRequestsOnOneConnection) {
    Detector d;
    d.start();
    std::string raw = exchange(
        "GET / HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world"
        "POST /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
        "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
        "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto r = parseResponses(raw, {false, false, false, true, false, false});
    ASSERT_EQ(r.size(), 6u) << raw;
    for (size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        expectUpAndRunning(r[i], i == 3);
    }
    EXPECT_EQ(r[4].version, "HTTP/1.0");
}

TEST(Startup, MalformedRequestGets400AndTheServiceGoesOn) {
    Detector d;
    d.start();
    for (const char* bad : {"NOT A REQUEST\r\n\r\n", "GET / HTTP/1.1\r\n\r\n",
                            "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
        SCOPED_TRACE(bad);
        std::string raw = exchange(bad);
        EXPECT_EQ(raw.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << raw;
        expectUpAndRunning(request("GET", "/"));
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // they reserve more than the cap
// About 60 clients each send a megabyte of header to a service whose address space has room for
// its threads (a stack of 8 MiB each: the watch's, one worker per core) and heaps, and some 40 MiB
// more: the connections that memory runs out on end alone, with the server's diagnostic, and the
// service goes on serving.
TEST(Startup, RunningOutOfMemoryEndsOnlyTheConnectionsItHits) {
    Detector d;
    d.addressSpaceLimit = (128ul + 8ul * static_cast<unsigned long>(usableCores())) << 20;
    d.start();
    ASSERT_TRUE(d.running()) << d.err();
    const std::string flood = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX: " + std::string(1000000, 'a') + "\r\n\r\n";
    const std::regex panic(R"(http: panic serving 127\.0\.0\.1:\d+: std::bad_alloc)");
    // Most rounds run out of memory somewhere; a few more give a round that did not the chance to.
    for (int round = 0; round < 3; ++round) {
        std::latch ready(60);
        std::vector<std::thread> clients;
        for (int i = 0; i < 60; ++i) {
            // Every connection is open, and has its thread, before any sends its header.
            clients.emplace_back([&] {
                HttpClient client = connectToService(10000);
                ready.arrive_and_wait();
                exchangeOn(client, flood);
            });
        }
        for (auto& c : clients) c.join();
        ASSERT_TRUE(d.running()) << d.err();
        expectUpAndRunning(request("GET", "/"));
        auto lines = d.logMessages();
        if (std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, panic); })) {
            break;
        }
    }
    auto lines = d.logMessages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, panic); }))
        << d.log();
    EXPECT_EQ(d.err(), "");
}

// Each thread's stack is larger than what the cap leaves, so no thread can be had for the watch:
// the log says so, and once the cap is lifted the service answers without having watched.
TEST(Startup, NoThreadForTheWatchLeavesTheServiceServing) {
    Detector d;
    d.addressSpaceLimit = 256ul << 20;
    d.stackLimit = 1ul << 30;
    d.start();
    ASSERT_TRUE(d.running()) << d.err();
    ASSERT_TRUE(d.waitForLog("Starting server ..")) << d.log();
    rlimit uncapped{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(d.pid(), RLIMIT_AS, &uncapped, nullptr), 0);
    expectUpAndRunning(request("GET", "/"));
    // The connections made while the cap held may have added "http: Accept error" lines after these.
    auto lines = d.logMessages();
    ASSERT_GE(lines.size(), 2u) << d.log();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{"watch: panic: Resource temporarily unavailable", "Starting server .."}))
        << d.log();
    EXPECT_EQ(d.err(), "");
}
#endif
