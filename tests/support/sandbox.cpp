/*
 * Sets up the namespaces the tests run in and drives one service process per Detector. The
 * constructor makes a temp tree, and fakeCommand and gatedCommand write recording shell scripts
 * into its bin. start forks the service with that bin first on PATH and waits until its port
 * accepts, and the query methods read back the log, the standard streams and the scripts' call
 * records. running is where the child is reaped into status_, which waitExit and the destructor
 * rely on. The destructor kills a child still running, fails the test on sanitizer output in
 * stderr, and removes the tree.
 */
#include "tests/support/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Turns a failed system call into an exception naming the step and errno's text; enterSandbox
// catches it and answers that message.
void must(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so the polling loops below are not moved by changes to the wall
// clock.
long long millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How many sockets process `pid` holds: for the service, its listener and the connections it
// has not closed.
int socketsHeld(pid_t pid) {
    // Each entry of /proc/PID/fd is a link, and a socket's target starts with "socket:", so only
    // those count. A process whose fd directory cannot be opened, such as one already gone, counts
    // 0.
    int n = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            char target[64];
            // readlinkat writes no terminating NUL, so the returned length bounds the view; a
            // target cut at 64 bytes still keeps its prefix.
            ssize_t length = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target);
            n += length > 0 && std::string_view(target, static_cast<size_t>(length)).starts_with("socket:");
        }
        ::closedir(d);
    }
    return n;
}

}  // namespace

std::string enterSandbox() {
    try {
        // The namespaces are entered first, so the mount changes and the loopback change below
        // apply to this process and the children it starts, not to the machine.
        must(::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0, "unshare");
        // Fails where "/" is no mount point, as in a plain chroot.
        must(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make mounts private");
        // Loopback starts down in a new network namespace. Its flags are read and written back
        // with IFF_UP added, so the other flags stay as they were.
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        must(::ioctl(s, SIOCGIFFLAGS, &ifr) == 0, "read lo flags");
        ifr.ifr_flags |= IFF_UP;
        must(::ioctl(s, SIOCSIFFLAGS, &ifr) == 0, "bring lo up");
        ::close(s);
        // On a machine without /Applications an empty mount point is made; the tmpfs covers it.
        ::mkdir("/Applications", 0755);
        must(::mount("tmpfs", "/Applications", "tmpfs", 0, "mode=0755") == 0, "tmpfs on /Applications");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeFile(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

Detector::Detector() {
    // mkdtemp fills in the XXXXXX of templ in place; root copies the result before templ goes out
    // of scope.
    char templ[] = "/tmp/detector-test-XXXXXX";
    root = ::mkdtemp(templ);
    work = root + "/work";
    home = root + "/home";
    bin = root + "/bin";
    // calls/ must exist before any fake command runs, since the scripts write their records into
    // it without creating it.
    for (const auto& d : {work, home, bin, bin + "/calls"}) ::mkdir(d.c_str(), 0755);
}

Detector::~Detector() {
    // A child that running() has not reaped is killed and reaped here, so no service outlives its
    // test.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // stderr is read only after the child has ended, so every sanitizer report it wrote is in the
    // file.
    std::string errors = err();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    ::umount2(work.c_str(), MNT_DETACH);
    std::system(("rm -rf '" + root + "' '" + std::string(appBundlePath) + "'").c_str());
}

namespace {

// A shell script that records its call (arguments, open descriptors) under `bin`/calls, then
// runs `rest`.
void writeRecordingCommand(const std::string& bin, const std::string& name, const std::string& rest) {
    std::string path = bin + "/" + name;
    // Each call writes a file named name.NANOSECONDS.PID. Names of equal length sort in start
    // order, and the PID separates two calls in the same nanosecond. The arguments are written
    // NUL-separated to a .tmp file and renamed into place, so a reader never sees a half-written
    // record. The descriptor listing goes to the same name plus .fds.
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << "f=\"" << bin << "/calls/" << name << ".$(date +%s%N).$$\"\n"
           << "ls -l /proc/$$/fd > \"$f.fds\" 2>&1\n"
           << "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f.tmp\"\n"
           << "mv \"$f.tmp\" \"$f\"\n"
           << rest;
    writeFile(path, script.str());
    ::chmod(path.c_str(), 0755);
}

}  // namespace

void Detector::fakeCommand(const std::string& name, int status, double sleepSeconds) {
    std::ostringstream rest;
    if (sleepSeconds > 0) rest << "sleep " << sleepSeconds << "\n";
    // The recording lines come before the sleep and the exit, so a call is recorded even when its
    // script then sleeps long or is killed.
    rest << "exit " << status << "\n";
    writeRecordingCommand(bin, name, rest.str());
}

void Detector::gatedCommand(const std::string& name, const std::string& gate) {
    // flock -s gets a shared lock only while no one holds an exclusive one, so a test holding gate
    // exclusively keeps each call waiting until it lets go.
    writeRecordingCommand(bin, name, "flock -s '" + gate + "' true\nexit 0\n");
}

namespace {

std::vector<std::string> callFiles(const std::string& dir, const std::string& name, const char* suffix) {
    std::vector<std::string> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string f = e->d_name;
            // A digit must follow "name.", which keeps a command "a" from taking the calls of one
            // named "a.b".
            bool mine = f.rfind(name + ".", 0) == 0 && f.size() > name.size() + 1 &&
                        std::isdigit(static_cast<unsigned char>(f[name.size() + 1]));
            // Without a suffix, only names made of digits and dots after the prefix pass, which
            // drops the .fds and .tmp files.
            bool wanted = suffix ? f.ends_with(suffix) : f.find_first_not_of("0123456789.", name.size() + 1) == std::string::npos;
            if (mine && wanted) files.push_back(dir + "/" + f);
        }
        ::closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<std::vector<std::string>> Detector::calls(const std::string& name) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& f : callFiles(bin + "/calls", name, nullptr)) {
        std::string raw = readFile(f);
        std::vector<std::string> args;
        size_t start = 0;
        // Each argument ends in the NUL that printf '%s\0' wrote, so splitting at every NUL gives
        // argv with argv[0] first; an empty argument gives an empty string.
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\0') {
                args.push_back(raw.substr(start, i - start));
                start = i + 1;
            }
        }
        out.push_back(args);
    }
    return out;
}

std::vector<std::string> Detector::callDescriptors(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& f : callFiles(bin + "/calls", name, ".fds")) out.push_back(readFile(f));
    return out;
}

void Detector::start(const std::vector<std::string>& env) {
    // The service sees only this environment: bin first on PATH so the fake commands shadow real
    // ones, HOME under root, the sanitizer options and TZ passed through, and env appended last.
    std::vector<std::string> vars = {"PATH=" + bin + ":/usr/bin:/bin", "HOME=" + home};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "TZ"}) {
        if (const char* v = std::getenv(keep)) vars.push_back(std::string(keep) + "=" + v);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    // envp points into the strings of vars and is built before fork, so the child only makes
    // system calls between fork and execve.
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string outPath = root + "/stdout", errPath = root + "/stderr";

    pid_ = ::fork();
    must(pid_ >= 0, "fork");
    if (pid_ == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(errFd, 2);
        // The service starts with the three standard descriptors and nothing of this process.
        ::close_range(3, ~0U, 0);
        // Closing a standard descriptor after the dup2 calls lets a test start the service without
        // it.
        for (int fd : closedDescriptors) ::close(fd);
        if (addressSpaceLimit > 0) {
            rlimit cap{addressSpaceLimit, RLIM_INFINITY};
            ::setrlimit(RLIMIT_AS, &cap);
        }
        if (stackLimit > 0) {
            rlimit stack{stackLimit, stackLimit};
            ::setrlimit(RLIMIT_STACK, &stack);
        }
        // Exit codes 126 and 127 mark a failed chdir or execve, which start then sees as the
        // process having ended.
        if (::chdir(work.c_str()) != 0) ::_exit(126);
        char* argv[] = {const_cast<char*>(DETECTOR_BINARY), nullptr};
        ::execve(DETECTOR_BINARY, argv, envp.data());
        ::_exit(127);
    }
    // Polls every 5 ms for up to 20 s. A child that has exited ends the wait at once, and a
    // successful connect means the port listens.
    auto begin = Clock::now();
    while (millisSince(begin) < 20000) {
        if (!running()) return;
        if (HttpClient().connect()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("the service did not start listening");
}

bool Detector::running() {
    // status_ is set once, when the child is reaped. After that, and before any start, this
    // answers false without calling waitpid.
    if (pid_ <= 0 || status_ >= 0) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        // A signal N maps to 128+N, as a shell reports it: SIGKILL (9) gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int Detector::waitExit(int timeoutMs) {
    auto begin = Clock::now();
    while (running()) {
        // -1 leaves the child running; the destructor still kills it.
        if (millisSince(begin) > timeoutMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

bool Detector::waitUntilIdle(int timeoutMs) const {
    // Connections are accepted in the order they came: once this one is answered, every earlier
    // one has been accepted.
    exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", timeoutMs);
    auto begin = Clock::now();
    // One socket is the listener, so a count above 1 means a connection is still open, the probe's
    // own included until the service closes it.
    while (socketsHeld(pid_) > 1) {
        if (millisSince(begin) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string Detector::log() const { return readFile(work + "/detector-log"); }

std::vector<std::string> Detector::logMessages() const {
    std::vector<std::string> out;
    std::istringstream in(log());
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() >= 20 ? line.substr(20) : line);
    return out;
}

std::vector<std::string> Detector::serverMessages() const {
    std::vector<std::string> out = logMessages();
    std::erase_if(out, [](const std::string& l) {
        return l.starts_with("created app watch channel") || l.starts_with("Error during watching file");
    });
    return out;
}

std::string Detector::out() const { return readFile(root + "/stdout"); }
std::string Detector::err() const { return readFile(root + "/stderr"); }

bool Detector::waitForLog(std::string_view text, int timeoutMs) const {
    auto begin = Clock::now();
    // Rereads the whole log on each 10 ms poll and matches text anywhere in it, not line by line.
    while (log().find(text) == std::string::npos) {
        if (millisSince(begin) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<IrregularFile> irregularFiles() {
    // A FIFO without a writer blocks a plain open for reading, and /dev/zero never reaches end of
    // file.
    return {
        {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, "not a regular file"},
        {"link to /dev/zero", [](const std::string& p) { ::symlink("/dev/zero", p.c_str()); }, "not a regular file"},
    };
}
