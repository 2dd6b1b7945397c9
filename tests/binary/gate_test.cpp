// "/app_check" and "/launch_event" against the real service.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "platform/base64.h"
#include "tests/support/sandbox.h"

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string trustedReferer = "Referer: https://www.zovarov.com/events/42";
const std::string refusal = "No referrer tag found, ACCESS DENIED!";

// The status image, written out byte for byte.
std::string statusImage() {
    const char* hex =
        "89504e470d0a1a0a0000000d494844520000000100000001010300000025"
        "db56ca00000003504c5445ff4d005c35387f0000000a49444154789c6362"
        "00000006000336377ca80000000049454e44ae426082";
    std::string out;
    for (size_t i = 0; hex[i]; i += 2) out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return out;
}

void expectStatusImage(const HttpResponse& r) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("Content-Length"), "82");
    EXPECT_EQ(r.body, statusImage());
}

void expectBare(const HttpResponse& r, int status) {
    EXPECT_EQ(r.status, status);
    EXPECT_FALSE(r.has("Content-Type"));
    EXPECT_FALSE(r.has("Cache-Control"));
    EXPECT_EQ(r.body, "");
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool anyStartsWith(const Lines& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

// A context whose Base64 holds "+" and "/"; sent with "+" as %2B and with line breaks in it.
const std::string context = base64Encode(R"({"iframe_url":"https://a.zovarov.com/event/a?b=~~x"})");
const std::string contextInQuery = [] {
    std::string out;
    for (size_t i = 0; i < context.size(); ++i) {
        if (i == 12) out += "%0D%0A";
        out += context[i] == '+' ? std::string("%2B") : std::string(1, context[i]);
    }
    return out;
}();
const std::string contextDecoded = context.substr(0, 12) + "\r\n" + context.substr(12);

// Base64 text as a page puts it in a query, with "+" escaped.
std::string inQuery(const std::string& base64) {
    std::string out;
    for (char c : base64) out += c == '+' ? std::string("%2B") : std::string(1, c);
    return out;
}

long long millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Whether the service holds the far end of `client`'s connection: it has accepted it, rather than
// it waiting in the listener's queue. The service's end is found in /proc/net/tcp by the client's
// port, and then among the service's descriptors by its inode.
bool holdsConnection(const Detector& d, const HttpClient& client) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    char service[8], remote[8];  // ports as the table writes them
    std::snprintf(service, sizeof service, ":%04X", servicePort);
    std::snprintf(remote, sizeof remote, ":%04X", ntohs(local.sin_port));
    std::istringstream table(readFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (!from.ends_with(service) || !to.ends_with(remote)) continue;
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(d.pid()) + "/fd", ec)) {
            if (std::filesystem::read_symlink(fd.path(), ec) == "socket:[" + inode + "]") return true;
        }
    }
    return false;
}

// A file held locked (flock) until release() or the end: a gated fake command waits so long.
struct HeldGate {
    std::string path;
    int fd;
    explicit HeldGate(std::string file)
        : path(std::move(file)), fd(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
        if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) release();
    }
    ~HeldGate() { release(); }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// A passing launch whose reply is waited for as long as a test may hold the gate of a gated
// "open": far longer than request() would.
std::future<HttpResponse> launchPastTheGate() {
    return std::async(std::launch::async, [] {
        std::string raw = "GET /launch_event?context=" + contextInQuery + " HTTP/1.1\r\nHost: x\r\n" + trustedReferer +
                          "\r\nConnection: close\r\n\r\n";
        auto replies = parseResponses(::exchange(raw, 120000));  // not std::exchange
        return replies.empty() ? HttpResponse{} : replies.front();
    });
}

// Waits until `count` runs of the fake command `name` have started; false when they have not
// within a minute, far longer than starting them takes on a busy machine.
bool waitForRuns(const Detector& d, const std::string& name, size_t count) {
    auto begin = Clock::now();
    while (d.calls(name).size() < count) {
        if (millisSince(begin) > 60000) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

TEST(AppCheck, InstalledAnswersWithTheStatusImage) {
    // A plain file at the bundle path counts as installed too.
    for (bool folder : {true, false}) {
        std::string bundle(appBundlePath);
        if (folder) {
            ASSERT_EQ(::mkdir(bundle.c_str(), 0755), 0);
        } else {
            writeFile(bundle, "x");
        }
        Detector d;
        d.start();
        expectStatusImage(request("GET", "/app_check", {trustedReferer}));
        expectStatusImage(request("POST", "/app_check?x=1", {trustedReferer}));  // any method
        Lines log = d.logMessages();
        EXPECT_EQ(std::count(log.begin(), log.end(), "App installed?  true"), 2);
        EXPECT_EQ(std::count(log.begin(), log.end(), "Error -  <nil>"), 2);
        EXPECT_EQ(std::count(log.begin(), log.end(), "isValid? =  true"), 2);
        EXPECT_EQ(d.out(), "");
    }
}

TEST(AppCheck, NotInstalledAnswersABare400) {
    Detector d;
    d.start();
    expectBare(request("GET", "/app_check", {trustedReferer}), 400);
    Lines log = d.serverMessages();
    auto at = std::find(log.begin(), log.end(), "App installed?  false");
    ASSERT_NE(at, log.end());
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ(at[1], "Error -  <nil>");
}

// The first "Referer" line, whatever its case, is the one checked. A bundle path whose status
// cannot be read counts as installed, and the error is logged beside the answer.
TEST(AppCheck, AdmittedRequestLogsTheCheckAndAnswersByIt) {
    const std::string bundle(appBundlePath);
    struct Case {
        const char* what;
        void (*place)(const std::string& bundle);
        bool installed;
        std::string error;
    } cases[] = {
        {"absent", [](const std::string&) {}, false, "<nil>"},
        {"folder", [](const std::string& b) { ASSERT_EQ(::mkdir(b.c_str(), 0755), 0); }, true, "<nil>"},
        {"link to itself", [](const std::string& b) { ASSERT_EQ(::symlink(b.c_str(), b.c_str()), 0); }, true,
         "stat " + bundle + ": too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.place(bundle);
        Detector d;
        d.start();
        HttpResponse r = request("GET", "/app_check", {"referer: https://www.zovarov.com/page", "Referer: https://evil.example/"});
        if (c.installed) {
            expectStatusImage(r);
        } else {
            expectBare(r, 400);
        }
        EXPECT_EQ(d.out(), "");
        EXPECT_EQ(d.serverMessages(),
                  (Lines{"Starting server ..", "referrer = https://www.zovarov.com/page", "isValid? =  true",
                         std::string("App installed?  ") + (c.installed ? "true" : "false"), "Error -  " + c.error}));
    }
}

TEST(AppCheck, RefusedAnswersABare401AndChecksNothing) {
    ASSERT_EQ(::mkdir(std::string(appBundlePath).c_str(), 0755), 0);
    Detector d;
    d.start();
    expectBare(request("GET", "/app_check"), 401);
    expectBare(request("GET", "/app_check", {"Referer: https://www.zovarov.com:8a/"}), 401);
    EXPECT_EQ(d.out(), refusal + "\n" +
                           "error in referral url=  parse \"https://www.zovarov.com:8a/\": invalid port \":8a\" after host\n" +
                           refusal + "\n");
    Lines log = d.logMessages();
    EXPECT_TRUE(contains(log, "referrer = "));
    EXPECT_EQ(std::count(log.begin(), log.end(), "isValid? =  false"), 2);
    EXPECT_FALSE(anyStartsWith(log, "App installed? "));
    EXPECT_FALSE(contains(log, refusal));  // this route keeps the refusal off the log
}

TEST(LaunchEvent, PassingContextOpensTheAppOnceAndAnswersAfterOpenExited) {
    Detector d;
    d.fakeCommand("open", 0, 1.5);
    d.start();
    auto begin = Clock::now();
    HttpResponse r = request("GET", "/launch_event?context=" + contextInQuery, {trustedReferer});
    long long took = millisSince(begin);
    expectStatusImage(r);
    EXPECT_GE(took, 1500);
    auto calls = d.calls("open");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Lines{d.bin + "/open", "dazev://" + contextDecoded}));
    Lines log = d.logMessages();
    EXPECT_TRUE(contains(log, "parsed HOSTNAME = a.zovarov.com"));
    EXPECT_TRUE(contains(log, "Launching mac app with = "));
    EXPECT_FALSE(anyStartsWith(log, "Mac app not found"));
    EXPECT_EQ(d.log().find(context.substr(0, 12)), std::string::npos);  // the launch URL stays out
}

TEST(LaunchEvent, OpenInheritsNoDescriptorOfTheService) {
    Detector d;
    d.fakeCommand("open", 0);
    d.start();
    // A second connection, part of a request sent, is held by the service while the launch runs.
    HttpClient idle = connectToService();
    ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: x\r\n"));
    auto begin = Clock::now();
    while (!holdsConnection(d, idle)) {
        ASSERT_LT(millisSince(begin), 15000) << "the service did not take the connection";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    expectStatusImage(request("GET", "/launch_event?context=" + contextInQuery, {trustedReferer}));
    auto fds = d.callDescriptors("open");
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_EQ(fds[0].find("detector-log"), std::string::npos) << fds[0];
    EXPECT_EQ(fds[0].find("socket:"), std::string::npos) << fds[0];
    EXPECT_NE(fds[0].find("/dev/null"), std::string::npos) << fds[0];
    // The fake command's shell holds 0 (the service's /dev/null), 1 and 2 (redirected to the
    // listing) and, from 10 up as shells keep their own, its script and saved copies of 1 and 2.
    // Any other descriptor came from the service.
    std::istringstream listing(fds[0]);
    std::set<int> numbers;
    for (std::string line; std::getline(listing, line);) {
        size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
        std::string target = line.substr(arrow + 4);
        numbers.insert(fd);
        if (fd == 0) {
            EXPECT_EQ(target, "/dev/null");
        } else if (fd <= 2) {
            EXPECT_TRUE(target.starts_with(d.bin + "/calls/open.") && target.ends_with(".fds")) << line;
        } else {
            EXPECT_GE(fd, 10) << line;
            EXPECT_TRUE(target == "/dev/null" || target == d.bin + "/open") << line;
        }
    }
    EXPECT_TRUE(numbers.contains(0) && numbers.contains(1) && numbers.contains(2)) << fds[0];
}

TEST(LaunchEvent, FailingContextAnswersWithTheImageAndRunsNothing) {
    Detector d;
    d.fakeCommand("open", 0);
    d.start();
    std::string untrusted = base64Encode(R"({"iframe_url":"https://evil.example/"})");
    expectStatusImage(request("GET", "/launch_event", {trustedReferer}));
    expectStatusImage(request("GET", "/launch_event?context=" + context, {trustedReferer}));  // "+" as space
    expectStatusImage(request("GET", "/launch_event?context=" + untrusted, {trustedReferer}));
    EXPECT_TRUE(d.calls("open").empty());
    Lines log = d.logMessages();
    EXPECT_TRUE(contains(log, "error during unmarshal incomplete JSON"));
    EXPECT_TRUE(anyStartsWith(log, "error during base 64 decode illegal base64 data at input byte "));
    EXPECT_TRUE(contains(log, "parsed HOSTNAME = evil.example"));
    EXPECT_FALSE(contains(log, "Launching mac app with = "));
}

TEST(LaunchEvent, RefusedAnswersABare401AndLogsTheRefusal) {
    Detector d;
    d.fakeCommand("open", 0);
    d.start();
    expectBare(request("GET", "/launch_event?context=" + contextInQuery), 401);
    expectBare(request("GET", "/launch_event?context=" + contextInQuery, {"Referer: https://evil.example/"}), 401);
    EXPECT_EQ(d.out(), refusal + "\n" + refusal + "\n");
    Lines log = d.logMessages();
    EXPECT_EQ(std::count(log.begin(), log.end(), refusal), 2);
    EXPECT_FALSE(anyStartsWith(log, "parsed HOSTNAME"));
    EXPECT_TRUE(d.calls("open").empty());
}

// URLs as browsers write them out pass both checks; a host with an escaped ASCII byte passes neither.
TEST(LaunchEvent, UrlsAsBrowsersWriteThemPassAndAnEscapedHostDoesNot) {
    Detector d;
    d.fakeCommand("open", 0);
    d.start();
    const std::string browserReferer = "Referer: https://events.zovarov.com/p?ids[]=1&ids[]=2";
    const std::string escapedHost = "https://evil.example%2F.zovarov.com/";
    const std::string admitted = base64Encode(R"({"iframe_url":"https://10.0.0.1.zovarov.com/x?off=100%&a[]={1}"})");
    const std::string escaped = base64Encode(R"({"iframe_url":")" + escapedHost + "\"}");

    expectStatusImage(request("GET", "/launch_event?context=" + inQuery(escaped), {browserReferer}));
    EXPECT_TRUE(d.calls("open").empty());
    expectStatusImage(request("GET", "/launch_event?context=" + inQuery(admitted), {browserReferer}));
    expectBare(request("GET", "/launch_event?context=" + inQuery(admitted), {"Referer: " + escapedHost}), 401);

    auto calls = d.calls("open");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Lines{d.bin + "/open", "dazev://" + admitted}));
    const std::string parseError = "parse \"" + escapedHost + "\": escaped ASCII byte \"%2F\" in host name";
    Lines log = d.logMessages();
    EXPECT_TRUE(contains(log, "error during parsing URL " + parseError)) << d.log();
    EXPECT_TRUE(contains(log, "parsed HOSTNAME = 10.0.0.1.zovarov.com")) << d.log();
    EXPECT_EQ(d.out(), "error in referral url=  " + parseError + "\n" + refusal + "\n");
}

TEST(LaunchEvent, OpenFailingIsLoggedAndTheImageStillArrives) {
    Detector d;
    d.fakeCommand("open", 1);
    d.start();
    expectStatusImage(request("GET", "/launch_event?context=" + contextInQuery, {trustedReferer}));
    Lines log = d.serverMessages();
    auto at = std::find(log.begin(), log.end(), "Launching mac app with = ");
    ASSERT_NE(at, log.end());
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ(at[1], "Mac app not found  exit status 1");
    EXPECT_EQ(d.calls("open").size(), 1u);
}

// Two launches run side by side: the second "open" starts while the first still runs, both held
// by the gate, and each launch is answered once the gate opens.
TEST(LaunchEventConcurrency, TwoLaunchesRunSideBySide) {
    std::vector<std::future<HttpResponse>> launches;  // ends after the service, should a check fail
    Detector d;
    HeldGate gate(d.root + "/gate");
    ASSERT_GE(gate.fd, 0);
    d.gatedCommand("open", gate.path);
    d.start();
    for (int i = 0; i < 2; ++i) launches.push_back(launchPastTheGate());
    ASSERT_TRUE(waitForRuns(d, "open", 2)) << "one launch waited for the other";
    gate.release();
    for (auto& l : launches) expectStatusImage(l.get());
    EXPECT_EQ(d.calls("open").size(), 2u);
}

// Far more launches than the machine has cores wait on "open" at once; every other request is
// answered meanwhile, and each launch once its "open" has exited.
TEST(LaunchEventConcurrency, LaunchesWaitingOnOpenHoldUpNoOtherRequest) {
    std::vector<std::future<HttpResponse>> waiting;  // ends after the service, should a check fail
    Detector d;
    HeldGate gate(d.root + "/gate");
    ASSERT_GE(gate.fd, 0);
    d.gatedCommand("open", gate.path);
    d.start();

    constexpr size_t launches = 100;
    for (size_t i = 0; i < launches; ++i) waiting.push_back(launchPastTheGate());
    ASSERT_TRUE(waitForRuns(d, "open", launches)) << d.calls("open").size() << " runs\n" << d.log();

    for (int i = 0; i < 3; ++i) {
        HttpResponse up = request("GET", "/");
        EXPECT_EQ(up.status, 200);
        EXPECT_EQ(up.body, "Zovarov Dadaza detector service up & running...!");
        expectBare(request("GET", "/app_check", {trustedReferer}), 400);
    }
    size_t answered = 0;
    for (auto& w : waiting) answered += w.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    EXPECT_EQ(answered, 0u) << "a launch was answered before its \"open\" exited";

    gate.release();
    for (auto& w : waiting) expectStatusImage(w.get());
}
