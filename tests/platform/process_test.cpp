/*
 * Checks runCommand against throwaway shell scripts placed on PATH: the error text for a normal
 * exit, a nonzero status and a death by signal, how a bare name is searched along PATH, and the
 * descriptors and signal dispositions the child starts with. Each test builds scripts in a Bin,
 * points PATH at one of its folders with setenv, calls runCommand and compares errorText with an
 * expected string. Bin puts PATH back when it goes out of scope, so one test's PATH does not leak
 * into the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace {

// A temp folder of scripts that the tests put on PATH.
struct Bin {
    TempDir temp;
    const std::string& dir = temp.path;
    // If PATH was unset, the destructor still sets it, to "/usr/bin:/bin".
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ~Bin() { setenv("PATH", savedPath.c_str(), 1); }
    // Each script goes into its own subfolder, so several scripts can all be named "tool" and PATH
    // picks one by folder. The folder is answered, not the file, because the folder is what goes
    // on PATH; a folder that already exists is reused.
    std::string script(const std::string& sub, const std::string& name, const std::string& body,
                       mode_t mode = 0755) {
        std::string folder = dir + "/" + sub;
        ::mkdir(folder.c_str(), 0755);
        std::string path = folder + "/" + name;
        // The script sets its own PATH, so the commands it runs are found whatever PATH the test
        // gave runCommand.
        std::ofstream(path) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << body << "\n";
        ::chmod(path.c_str(), mode);
        return folder;
    }
};

// Success maps to "<nil>", so success and failure compare as strings in one EXPECT_EQ.
std::string errorText(const MaybeError& e) { return e ? e->text : "<nil>"; }

}  // namespace

TEST(Process, ReportsHowTheCommandEnded) {
    Bin bin;
    std::string out = bin.dir + "/args";
    // Every word is followed by "|", which shows where arguments begin and end. The expected text
    // on the left of the check shows that "a b" and "x\ny" each arrive as one argument, and that
    // $0 is the full path found on PATH.
    std::string ok = bin.script("ok", "tool", "printf '%s|' \"$0\" \"$@\" > " + out);
    std::string fails = bin.script("fails", "tool", "exit 3");
    // The shell kills itself with $$, so the command dies by SIGKILL and the text is "signal:
    // killed"; the next script gives SIGTERM, "signal: terminated".
    std::string killed = bin.script("killed", "tool", "kill -KILL $$");
    std::string term = bin.script("term", "tool", "kill -TERM $$");

    setenv("PATH", ok.c_str(), 1);
    EXPECT_EQ(errorText(runCommand("tool", {"dazev://a b", "x\ny"})), "<nil>");
    std::ifstream in(out);
    std::string args((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(args, ok + "/tool|dazev://a b|x\ny|");

    setenv("PATH", fails.c_str(), 1);
    EXPECT_EQ(errorText(runCommand("tool", {})), "exit status 3");
    setenv("PATH", killed.c_str(), 1);
    EXPECT_EQ(errorText(runCommand("tool", {})), "signal: killed");
    setenv("PATH", term.c_str(), 1);
    EXPECT_EQ(errorText(runCommand("tool", {})), "signal: terminated");
}

TEST(Process, LooksTheNameUpAlongPath) {
    Bin bin;
    const std::string notFound = "exec: \"tool\": executable file not found in $PATH";
    std::string good = bin.script("good", "tool", "exit 0");
    std::string bad = bin.script("bad", "tool", "exit 9");
    std::string plain = bin.script("plain", "tool", "exit 0", 0644);
    ::mkdir((bin.dir + "/dir").c_str(), 0755);
    ::mkdir((bin.dir + "/dir/tool").c_str(), 0755);

    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {good, "<nil>"},
        {bin.dir + "/dir:" + plain + ":" + good + ":" + bad, "<nil>"},  // directory, no x bit: passed over
        {bad + ":" + good, "exit status 9"},                             // first match wins
        {bin.dir + "/nowhere", notFound},
        {plain, notFound},
        {"", notFound},
        {":", notFound},  // an empty entry is the working directory, which holds no tool
    };
    for (const auto& c : cases) {
        setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(errorText(runCommand("tool", {})), c.error) << c.path;
    }
    // With PATH unset, the search also fails with the same not-found text.
    unsetenv("PATH");
    EXPECT_EQ(errorText(runCommand("tool", {})), notFound);
}

// chdir changes the whole process's working directory, so the test changes it back at its end.
TEST(Process, EmptyPathEntryMeansTheWorkingDirectory) {
    Bin bin;
    std::string here = bin.script("here", "tool", "exit 4");
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(here.c_str()), 0);
    // The empty entry between the two colons stands for the working directory, the only place that
    // holds a tool.
    setenv("PATH", "/nonexistent::/also-not", 1);
    EXPECT_EQ(errorText(runCommand("tool", {})), "exit status 4");
    ASSERT_EQ(::chdir(old), 0);
}

TEST(Process, CommandGetsNullDeviceAndDefaultSignals) {
    Bin bin;
    std::string out = bin.dir + "/seen";
    // The shell reads its own descriptors before any redirection of its own.
    std::string dir = bin.script(
        "probe", "tool",
        "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
        "ign=$(sed -n 's/^SigIgn:\\t//p' /proc/$$/status); "
        "echo $fds $((0x$ign & 0x1000)) > " + out);
    // SIGPIPE is ignored in the test process so the probe can show that the child does not inherit
    // that; the default is restored right after.
    signal(SIGPIPE, SIG_IGN);
    setenv("PATH", dir.c_str(), 1);
    EXPECT_EQ(errorText(runCommand("tool", {})), "<nil>");
    signal(SIGPIPE, SIG_DFL);
    std::ifstream in(out);
    std::string seen((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(seen, "/dev/null /dev/null /dev/null 0\n");  // SIGPIPE (bit 0x1000) not ignored
}
