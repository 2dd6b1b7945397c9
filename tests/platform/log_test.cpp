/*
 * Checks the logging layer from outside: how operands are joined into a message, how each line
 * gets a 20-character date-and-time header and one line feed, and what reaches a sink. Most tests
 * collect lines through LogCapture or LogPipe, while the concurrency test points the shared sink
 * at a pipe with setLogSink and switches it back to standard error before closing the pipe. Other
 * tests cover system error wording, logging while allocation fails, and how an fd sink goes on
 * after a write cut short by the file-size limit.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "platform/log.h"
#include "tests/platform/failing_allocations.h"
#include "tests/support/log_capture.h"
#include "tests/support/sandbox.h"
#include "tests/support/temp_dir.h"

TEST(Log, OrdinaryLineJoinsEveryOperandWithOneSpace) {
    LogCapture log;
    // Each operand is followed by one space, so text that already ends in a space gives two spaces
    // before the error, and an empty MaybeError prints as <nil>.
    logPrint("Error msiPath = ", Error{"stat x: permission denied"});
    logPrint("App installed? ", true);
    logPrint("Error - ", MaybeError{});
    logPrint("a", "b", 7, false);
    logPrint("alone");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Error msiPath =  stat x: permission denied",
                                  "App installed?  true",
                                  "Error -  <nil>",
                                  "a b 7 false",
                                  "alone",
                              }));
}

TEST(Log, FatalJoinPutsSpaceOnlyBetweenTwoNonTextOperands) {
    // logOperand wraps a value so joinFatalOperands can tell text operands from the others.
    auto op = [](auto v) { return logOperand(v); };
    EXPECT_EQ(joinFatalOperands({op("ListenAndServe: "), op(Error{"listen tcp: x"})}),
              "ListenAndServe: listen tcp: x");
    EXPECT_EQ(joinFatalOperands({op("a"), op("b")}), "ab");
    // Worked: 1 and true are both non-text, so one space between them; "c" is text, so no space on
    // either side of it, giving "1 truec2".
    EXPECT_EQ(joinFatalOperands({op(1), op(true), op("c"), op(2)}), "1 truec2");
    EXPECT_EQ(joinFatalOperands({op(Error{"e"}), op(MaybeError{})}), "e <nil>");
}

TEST(Log, LineIsHeaderMessageAndOneLineFeed) {
    LogCapture log;
    logPrint("Starting server ..");
    auto lines = log.rawLines();
    ASSERT_EQ(lines.size(), 1u);
    // The header is "YYYY/MM/DD HH:MM:SS " with its trailing space, which is why later tests cut
    // it off with substr(0, 20).
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Starting server \.\.\n)")))
        << lines[0];
}

TEST(Log, HeaderIsLocalTimeWithZeroPaddedFields) {
    // TZ is set and tzset called so the local-time conversion uses that zone; the test unsets TZ
    // at the end for the tests after it.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(logHeader(0), "1970/01/01 00:00:00 ");
    EXPECT_EQ(logHeader(1781426705), "2026/06/14 08:45:05 ");
    setenv("TZ", "Asia/Kolkata", 1);  // a zone with a half-hour offset
    tzset();
    // Worked: UTC+5:30 turns the epoch's midnight into 05:30:00.
    EXPECT_EQ(logHeader(0), "1970/01/01 05:30:00 ");
    unsetenv("TZ");
    tzset();
}

// The header is worked out once a second; a line written in a later second must carry that second.
TEST(Log, HeaderFollowsTheClockFromLineToLine) {
    LogCapture log;
    std::vector<std::pair<long long, long long>> spans;
    for (int i = 0; i < 3; ++i) {
        // Reading the clock before and after the call brackets the second the header may show;
        // either end is accepted because the second can turn during the call.
        long long before = std::time(nullptr);
        logPrint("tick");
        spans.emplace_back(before, std::time(nullptr));
        // With 600 ms between lines the three lines span more than one second, so a header kept
        // past its second would be caught.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    auto lines = log.rawLines();
    ASSERT_EQ(lines.size(), spans.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string header = lines[i].substr(0, 20);
        EXPECT_TRUE(header == logHeader(spans[i].first) || header == logHeader(spans[i].second)) << header;
    }
}

// Through a pipe, as to the log file: each line is longer than the pipe takes in one piece, so
// writers that were not kept apart would cut their lines into each other.
TEST(LogConcurrency, LinesFromManyThreadsStayWhole) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string received;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<size_t>(n));
    });
    setLogSink(fdSink(ends[1]));
    // Each line is longer than PIPE_BUF, the largest write a pipe keeps whole, so only the
    // logger's own exclusion keeps lines apart.
    const std::string filler(3 * PIPE_BUF, 'x');
    std::vector<std::string> expected;
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        for (int i = 0; i < 40; ++i) expected.push_back("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + filler);
        writers.emplace_back([t, &filler] {
            for (int i = 0; i < 40; ++i) logPrint("thread", t, "line", i, filler);
        });
    }
    for (auto& w : writers) w.join();
    // The sink is switched away before the write end is closed, so later lines don't go to a
    // closed descriptor, and the close lets the reader's read return 0 and its thread end.
    setLogSink(fdSink(STDERR_FILENO));
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);

    std::vector<std::string> messages;
    const std::regex header(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    // Every line must end in a line feed and start with a header; sorting both lists afterwards
    // compares contents regardless of how threads interleaved.
    for (size_t at = 0; at < received.size();) {
        size_t end = received.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the last line has no line feed";
        ASSERT_TRUE(std::regex_match(received.substr(at, 20), header)) << received.substr(at, 80);
        messages.push_back(received.substr(at + 20, end - at - 20));
        at = end + 1;
    }
    std::sort(messages.begin(), messages.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(messages == expected) << messages.size() << " lines, " << expected.size() << " written";
}

TEST(Log, ErrorTextsReadAsTheSystemWordsThem) {
    EXPECT_EQ(systemError("stat", "/x", ENOENT).text, "stat /x: no such file or directory");
    EXPECT_EQ(systemError("open", "detector-log", EACCES).text, "open detector-log: permission denied");
    // With an empty path the operation text is followed directly by ": " and the system's wording.
    EXPECT_EQ(systemError("listen tcp 127.0.0.1:19170: bind", "", EADDRINUSE).text,
              "listen tcp 127.0.0.1:19170: bind: address already in use");
    EXPECT_EQ(errnoText(ELOOP), "too many levels of symbolic links");
}

// A line logged when no memory can be had is built on the stack, whole up to 1 KiB.
TEST(Log, ConcatenatedLineIsWrittenWithoutMemory) {
    LogPipe log;
    const std::string longText(2000, 'x');
    static const std::atomic<bool> failing{true};
    failAllocationsOnThisThread(&failing);
    logConcatenated({"http: panic serving ", "192.0.2.7:40000", ": ", "std::bad_alloc"});
    logConcatenated({"long ", longText});
    failAllocationsOnThisThread(nullptr);
    logConcatenated({"and ", "with ", "memory"});
    std::vector<std::string> lines = log.messages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "http: panic serving 192.0.2.7:40000: std::bad_alloc");
    // Worked: 1024 bytes minus 20 for the header, 5 for "long " and 1 for the line feed leaves 998
    // x's.
    EXPECT_EQ(lines[1], "long " + std::string(1024 - 20 - 5 - 1, 'x'));
    EXPECT_EQ(lines[2], "and with memory");
}

// The disk fills in the middle of a line (here: the file-size limit): the fragment stays, and the
// next line that gets through starts on a line of its own.
TEST(Log, LineAfterACutOneStartsOnALineOfItsOwn) {
    TempDir tmp;
    const std::string path = tmp.path + "/log";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    LogSink sink = fdSink(fd);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail instead of ending the process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // Worked: the first line is 18 bytes, so 12 remain: the second line keeps only "second line,"
    // and the third gets nothing.
    tight.rlim_cur = 30;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    sink("first line, whole\n");
    sink("second line, cut short\n");
    sink("third line, lost\n");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);
    // The expected file shows the sink puts a line feed before the fourth line to end the cut
    // fragment, and the third line is lost.
    sink("fourth line\n");
    sink("fifth line\n");
    ::close(fd);
    EXPECT_EQ(readFile(path), "first line, whole\nsecond line,\nfourth line\nfifth line\n");
}
