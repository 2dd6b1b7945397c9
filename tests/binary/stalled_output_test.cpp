// The service's standard output or standard error is a pipe whose reader has stopped draining it
// (a stalled log collector, a paused terminal): requests that write there wait for it, and every
// other request is still answered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/sandbox.h"
#include "tests/support/eventually.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int clients = 32;
constexpr int refusalsEach = 100;
constexpr int hangMs = static_cast<int>(hangLimit.count());

const std::string refusalRequest =
    "GET /app_check HTTP/1.1\r\nHost: 127.0.0.1:19170\r\nReferer: https://evil.example/\r\n\r\n";

// The pipe that `fd` holds open for reading and writing has no room for a line more.
bool full(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 0;
}

// A thread of process `pid` sleeps in a write to its descriptor `fd`.
bool writeWaits(pid_t pid, int fd) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ended;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ended)) {
        // "NUMBER FIRST-ARGUMENT ...", or "running" for a thread that is in no call; nothing for
        // a thread that has ended since the listing
        char text[256] = {};
        int file = ::open((task.path().string() + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;
        ssize_t n = ::read(file, text, sizeof text - 1);
        ::close(file);
        if (n <= 0) continue;
        std::istringstream call(text);
        long number = -1;
        std::string first;
        if (call >> number >> first && (number == SYS_write || number == SYS_writev) &&
            std::stol(first, nullptr, 16) == fd) {
            return true;
        }
    }
    return false;
}

// Every line read from `fd` until `enough` says the text holds all that was expected.
template <class Enough>
std::string drain(int fd, Enough enough) {
    std::string text;
    auto deadline = Clock::now() + hangLimit;
    char buffer[65536];
    while (!enough(text) && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Starts the service on one core, where one worker runs at a time: a wait that does not hand the
// poller on holds up every other request.
void startOnOneCore(Detector& d) {
    cpu_set_t saved, one;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);  // this thread's, which the service inherits
    d.start();
    ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}

struct Stalled {
    const char* stream;  // "stdout" or "stderr": the file under the sandbox's root
    int fd;
    bool logToStderr;  // "detector-log" is a directory, so log lines stay on standard error
};

// Starts the service with `which` a FIFO held open by the test and read by nobody, sends every
// client's refusals until the pipe is full, then checks that "/" is answered meanwhile. Answers
// the FIFO's read end, to drain, and the statuses the refusals got once it is drained.
class StalledOutputConcurrency : public testing::Test {
protected:
    void start(const Stalled& which) {
        fifo = d.root + "/" + which.stream;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        held = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(held, 0);
        if (which.logToStderr) {
            ASSERT_EQ(::mkdir((d.work + "/detector-log").c_str(), 0755), 0);
        }
        startOnOneCore(d);
        ASSERT_TRUE(d.running());

        for (int c = 0; c < clients; ++c) {
            senders.emplace_back([this] {
                HttpClient client(hangMs);
                if (!client.connect()) return;
                for (int i = 0; i < refusalsEach; ++i) {
                    HttpResponse reply;
                    if (!client.send(refusalRequest) || !client.readReply(reply).empty()) return;
                    if (reply.status == 401) ++refused;
                }
            });
        }
        // A pipe with no free page may still take a short line into its last page: the service
        // is held up once one of its threads sleeps in a write there.
        ASSERT_TRUE(eventually([&] { return full(held) && writeWaits(d.pid(), which.fd); }));

        HttpClient quick(hangMs);
        ASSERT_TRUE(quick.connect());
        ASSERT_TRUE(quick.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:19170\r\n\r\n"));
        HttpResponse up;
        EXPECT_EQ(quick.readReply(up), "");
        EXPECT_EQ(up.body, "Zovarov Dadaza detector service up & running...!");
        EXPECT_TRUE(full(held)) << "the pipe was drained meanwhile";
        EXPECT_LT(refused.load(), clients * refusalsEach) << "the pipe never held up a refusal";
    }

    void TearDown() override {
        for (auto& t : senders) t.join();
        // The sandbox reads its files when it ends; a FIFO with no writer would keep it waiting.
        ::unlink(fifo.c_str());
        if (held >= 0) ::close(held);
    }

    Detector d;
    std::string fifo;
    int held = -1;
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
};

TEST_F(StalledOutputConcurrency, RefusalsWaitForStandardOutputAndNothingElseDoes) {
    start({"stdout", 1, false});
    const std::string line = "No referrer tag found, ACCESS DENIED!";
    const size_t expected = clients * refusalsEach;
    std::string text = drain(held, [&](const std::string& t) { return countOf(linesOf(t), line) >= expected; });
    for (auto& t : senders) t.join();
    senders.clear();
    EXPECT_EQ(refused.load(), clients * refusalsEach);
    std::vector<std::string> lines = linesOf(text);
    EXPECT_EQ(countOf(lines, line), expected);
    EXPECT_EQ(lines.size(), expected) << "lines cut or glued";
    EXPECT_TRUE(text.ends_with("\n"));
}

TEST_F(StalledOutputConcurrency, LinesWaitForStandardErrorAndNothingElseDoes) {
    start({"stderr", 2, true});
    const std::string asked = "referrer = https://evil.example/", answer = "isValid? =  false";
    const size_t expected = clients * refusalsEach;
    std::string text = drain(held, [&](const std::string& t) {
        std::vector<std::string> lines = linesOf(t);
        for (std::string& l : lines) l = l.substr(std::min<size_t>(20, l.size()));
        return countOf(lines, answer) >= expected;
    });
    for (auto& t : senders) t.join();
    senders.clear();
    EXPECT_EQ(refused.load(), clients * refusalsEach);

    const std::regex header(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    std::vector<std::string> messages;
    for (const std::string& l : linesOf(text)) {
        EXPECT_TRUE(l.size() >= 20 && std::regex_match(l.substr(0, 20), header)) << "cut or glued: " << l;
        messages.push_back(l.substr(std::min<size_t>(20, l.size())));
    }
    EXPECT_EQ(countOf(messages, asked), expected);
    EXPECT_EQ(countOf(messages, answer), expected);
    // Besides them only the start-up's own lines.
    for (const std::string& m : messages) {
        if (m == asked || m == answer) continue;
        EXPECT_TRUE(m.starts_with("error opening log file: -  open detector-log: ") || m == "Starting server .." ||
                    m.starts_with("created app watch channel ") || m.starts_with("Error during watching file"))
            << m;
    }
    EXPECT_TRUE(text.ends_with("\n"));
}

}  // namespace
