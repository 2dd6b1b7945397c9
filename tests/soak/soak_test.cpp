// The real service under a long mixed load: it must stay up, answer every request properly,
// keep its log whole, and give back its threads, descriptors and memory once the load is gone.
// Run by `make soak`; DETECTOR_SOAK_SECONDS sets the length of the main run (default 45), and
// DETECTOR_SOAK_ONLY=TEXT keeps only the clients whose names contain TEXT.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/cores.h"
#include "platform/thread_cache.h"
#include "tests/soak/log_lines.h"
#include "tests/soak/process_figures.h"
#include "tests/soak/scenarios.h"
#include "tests/support/sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int clientThreads = 48;
constexpr int warmUpSeconds = 8;
// "/kill" timers fire up to 6 s later; none is armed in the last stretch of a run.
constexpr int quietTailSeconds = 8;
// Resident memory may differ this much from its level after the warm-up.
constexpr long residentMarginKb = 1024;

int soakSeconds() {
    const char* text = std::getenv("DETECTOR_SOAK_SECONDS");
    int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 45;
}

// Asks for "/" every 100 ms while the load runs; a missing or slow answer is an outage.
struct Monitor {
    std::atomic<bool> stop{false};
    long asked = 0;
    long failed = 0;
    long slowestMs = 0;
    std::string firstFailure;
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            while (!stop) {
                auto begin = Clock::now();
                HttpClient conn(2000);
                HttpResponse reply;
                std::string why = conn.connect() ? "" : "cannot connect";
                if (why.empty() && !conn.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:19170\r\nConnection: close\r\n\r\n")) {
                    why = "send failed";
                }
                if (why.empty()) why = conn.readReply(reply);
                if (why.empty() && (reply.status != 200 || reply.body.find("up & running") == std::string::npos)) {
                    why = "status " + std::to_string(reply.status);
                }
                long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
                ++asked;
                slowestMs = std::max(slowestMs, ms);
                if (!why.empty() && failed++ == 0) firstFailure = why;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    void finish() {
        stop = true;
        thread.join();
    }
};

// Runs the client mix for `seconds` and reports its counts.
void load(const char* label, int seconds, bool withKill) {
    SoakTally tally(soakScenarios(withKill));
    std::atomic<bool> stop{false};
    std::atomic<bool> killAllowed{withKill && seconds > quietTailSeconds};
    Monitor monitor;
    monitor.start();
    std::vector<std::thread> clients;
    for (int i = 0; i < clientThreads; ++i) {
        clients.emplace_back(runClient, std::ref(tally), 7919u * static_cast<unsigned>(i + 1), std::cref(stop),
                             std::cref(killAllowed));
    }
    auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds - quietTailSeconds > 0 ? seconds - quietTailSeconds : 0));
    killAllowed = false;
    std::this_thread::sleep_until(begin + std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : clients) t.join();
    monitor.finish();

    long runs = 0;
    for (const auto& r : tally.runs) runs += r;
    std::printf("%s: %d s, %d clients, %ld client runs\n%s", label, seconds, clientThreads, runs, tally.summary().c_str());
    std::printf("  monitor: %ld requests for /, %ld failed, slowest %ld ms\n", monitor.asked, monitor.failed,
                monitor.slowestMs);
    EXPECT_EQ(tally.totalFailures(), 0);
    for (const auto& f : tally.firstFailures) ADD_FAILURE() << f;
    EXPECT_EQ(monitor.failed, 0) << monitor.firstFailure;
    EXPECT_GT(monitor.asked, 0);
}

// Threads that serve connections stay after a load: the workers, as many as there are cores, and
// finished threads that wait for work, up to the cache's limit.
long threadsAllowed(const ProcessFigures& idle) { return idle.threads + usableCores() + threadCacheLimit(); }

// Waits until the threads and descriptors are back at `idle`, or 20 s have passed.
ProcessFigures settle(pid_t pid, const ProcessFigures& idle) {
    auto begin = Clock::now();
    ProcessFigures now = processFigures(pid);
    while ((now.threads > threadsAllowed(idle) || now.descriptors > idle.descriptors) &&
           Clock::now() - begin < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        now = processFigures(pid);
    }
    // Memory that freed threads give back is counted a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return processFigures(pid);
}

}  // namespace

TEST(Soak, ServiceHoldsUnderMixedLoad) {
    Detector d;
    // Quick stand-ins: the soak measures the service, not the commands it runs.
    for (const char* name : {"open", "killall"}) {
        writeFile(d.bin + "/" + name, "#!/bin/sh\nexit 0\n");
        ::chmod((d.bin + "/" + name).c_str(), 0755);
    }
    ASSERT_EQ(::mkdir(std::string(appBundlePath).c_str(), 0755), 0);
    d.start();
    ASSERT_TRUE(d.running());
    ASSERT_TRUE(d.waitForLog("Starting server .."));
    // The thread that waits on every "/kill" timer lives from the first one on: it counts as idle.
    {
        HttpClient kill;  // closed at once, as a client that is done would
        ASSERT_TRUE(kill.connect() && kill.send("GET /kill HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    }
    ASSERT_TRUE(d.waitForLog("Closing zovarov events.."));
    ASSERT_TRUE(d.waitUntilIdle());
    ProcessFigures idle = processFigures(d.pid());
    std::printf("idle at start:     %s\n", describe(idle).c_str());

    load("warm-up", warmUpSeconds, false);
    ProcessFigures warm = settle(d.pid(), idle);
    std::printf("after the warm-up: %s\n", describe(warm).c_str());

    load("soak", soakSeconds(), true);
    ProcessFigures after = settle(d.pid(), idle);
    std::printf("after the soak:    %s\n", describe(after).c_str());
    std::printf("resident memory, soak against warm-up: %+ld kB\n", after.residentKb - warm.residentKb);

    ASSERT_TRUE(d.running()) << d.err();
    EXPECT_LE(after.threads, threadsAllowed(idle));
    EXPECT_EQ(after.descriptors, idle.descriptors);
    EXPECT_LE(warm.threads, threadsAllowed(idle));
    EXPECT_EQ(warm.descriptors, idle.descriptors);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::printf("resident memory not compared: the sanitizer's allocator holds freed blocks back\n");
#else
    EXPECT_LE(after.residentKb, warm.residentKb + residentMarginKb);
#endif

    std::string log = d.log();
    auto brokenLog = brokenLogLines(log);
    auto brokenOut = brokenStdoutLines(d.out());
    std::printf("log: %zu bytes, %zu lines not whole; standard output: %zu lines not whole\n", log.size(),
                brokenLog.size(), brokenOut.size());
    for (size_t i = 0; i < brokenLog.size() && i < 10; ++i) ADD_FAILURE() << "log line: " << brokenLog[i];
    for (size_t i = 0; i < brokenOut.size() && i < 10; ++i) ADD_FAILURE() << "stdout line: " << brokenOut[i];
    EXPECT_EQ(d.err(), "");
}

// A storm of "/kill": the timers wait in one queue, so the service holds no thread for any of them,
// and every run of "killall" still comes, 3 and 6 seconds after its request.
TEST(Soak, KillStormHoldsNoThreadPerTimer) {
    constexpr int connections = 20;
    constexpr int requestsEach = 50;
    constexpr long runs = 2L * connections * requestsEach;
    Detector d;
    const std::string runsFile = d.root + "/killall-runs";
    writeFile(d.bin + "/killall", "#!/bin/sh\necho >> '" + runsFile + "'\n");
    ::chmod((d.bin + "/killall").c_str(), 0755);
    ASSERT_EQ(::mkdir(std::string(appBundlePath).c_str(), 0755), 0);
    d.start();
    ASSERT_TRUE(d.running());
    ASSERT_TRUE(d.waitForLog("Starting server .."));
    ASSERT_TRUE(d.waitUntilIdle());
    ProcessFigures idle = processFigures(d.pid());

    // No timer is due before this plus 3 s: until then, no callback holds a thread.
    auto stormStart = Clock::now();
    std::atomic<long> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&] {
            HttpClient conn;
            if (!conn.connect()) return;
            for (int i = 0; i < requestsEach && conn.send("GET /kill HTTP/1.1\r\nHost: x\r\n\r\n"); ++i) {
                HttpResponse reply;
                if (!conn.readReply(reply).empty() || reply.status != 200) return;
                ++answered;
            }
        });
    }
    for (auto& t : clients) t.join();
    ProcessFigures stormed = processFigures(d.pid());
    std::printf("kill storm: %ld requests answered; %s\n", answered.load(), describe(stormed).c_str());
    EXPECT_EQ(answered, connections * requestsEach);
    // Counted while every timer waits, and none has a callback running; the storm takes a
    // fraction of the 3 s.
    ASSERT_LT(Clock::now() - stormStart, std::chrono::seconds(3)) << "the storm outlasted the first timer's delay";
    EXPECT_LE(stormed.threads, threadsAllowed(idle) + 1) << "threads for waiting timers";

    auto countRuns = [&] {
        std::string text = readFile(runsFile);
        return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    };
    auto begin = Clock::now();
    while (countRuns() < runs && Clock::now() - begin < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(countRuns(), runs);
    ProcessFigures after = settle(d.pid(), stormed);
    std::printf("after the runs: %s\n", describe(after).c_str());
    EXPECT_LE(after.threads, threadsAllowed(idle) + 1);
    EXPECT_EQ(after.descriptors, idle.descriptors);
    std::string log = d.log();
    EXPECT_EQ(log.find("could not"), std::string::npos);
    EXPECT_TRUE(brokenLogLines(log).empty());
}
