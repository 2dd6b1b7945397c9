#pragma once
// Runs the real service inside private mount and network namespaces, so tests can use the fixed
// port and /Applications in parallel without touching the machine's own.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_client.h"  // how the tests talk to the service

// Enters new mount and network namespaces for this process: loopback up, mounts private, a fresh
// tmpfs over /Applications. Call from main before any thread starts. Answers empty text, or the
// step that failed and why; nothing is mounted after a failed step, since a mount made while
// mounts are still shared with the machine's would show up there too.
std::string enterSandbox();

inline constexpr std::string_view appBundlePath = "/Applications/Zovarov Dadaza.app";

// A build/detector process with its own working directory, HOME and fake commands first in PATH.
class Detector {
public:
    Detector();
    ~Detector();
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    std::string root;  // holds work/, home/, bin/, stdout, stderr
    std::string work;  // the working directory, where "detector-log" lands
    std::string home;  // HOME
    std::string bin;   // first on PATH
    // Set before start: a cap on the service's address space (as `prlimit --as=CAP:unlimited`,
    // so a test may lift it later), the stack limit, which also sizes each of its threads'
    // stacks (as `prlimit --stack`), and standard descriptors it starts without (as `1>&-`).
    unsigned long addressSpaceLimit = 0;
    unsigned long stackLimit = 0;
    std::vector<int> closedDescriptors;

    // A fake system command that records each call's arguments, sleeps, then exits with `status`.
    void fakeCommand(const std::string& name, int status, double sleepSeconds = 0);
    // A fake system command that records each call's arguments, then waits until no one holds
    // the file `gate` locked (flock) and exits with 0.
    void gatedCommand(const std::string& name, const std::string& gate);
    // Calls of a fake command in the order they started; each is argv (argv[0] first).
    std::vector<std::vector<std::string>> calls(const std::string& name) const;
    // What /proc/self/fd of each call of a fake command showed (ls -l lines), in order.
    std::vector<std::string> callDescriptors(const std::string& name) const;

    // Starts the service with `env` added; returns once the port accepts or the process ended.
    void start(const std::vector<std::string>& env = {});
    bool running();
    pid_t pid() const { return pid_; }
    // Exit status (a signal N gives 128+N), or -1 when it does not end within `timeoutMs`. The
    // ending sequence under a memory cap has been seen to take 15 s on a busy machine.
    int waitExit(int timeoutMs = 60000);
    // Waits until the service has closed every connection made to it so far, so that none starts
    // or ends a thread any more; false on time-out.
    bool waitUntilIdle(int timeoutMs = 15000) const;

    std::string log() const;                    // "detector-log" as it stands
    std::vector<std::string> logMessages() const;  // its lines without the date-and-time header
    // logMessages without the lines the installation watch writes as it starts: its thread
    // writes them at any point among the others.
    std::vector<std::string> serverMessages() const;
    std::string out() const;
    std::string err() const;
    // Waits until the log holds a line containing `text`; false on time-out.
    bool waitForLog(std::string_view text, int timeoutMs = 15000) const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);

// A file that is not a regular one, which the service must neither wait on nor read without end.
struct IrregularFile {
    const char* what;
    void (*make)(const std::string& path);
    const char* reason;  // how the service words its refusal
};
// A FIFO that nobody opens, and a link to /dev/zero.
std::vector<IrregularFile> irregularFiles();
