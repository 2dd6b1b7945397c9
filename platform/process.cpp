/*
 * Starts a command with posix_spawn after finding it along PATH, with its standard streams on
 * /dev/null and its signals reset. It then waits for the command to end and turns its status into
 * an error text. While it waits, the thread counts as waiting aside through BlockingWait, so other
 * work goes on.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/blocking.h"

extern char** environ;

namespace {

// The first regular, executable entry named `name` along PATH; an empty entry is the working
// directory, and an unset or empty PATH names no directory.
std::optional<std::string> lookPath(const std::string& name) {
    // A name with a slash is used as it stands, relative to the working directory, with no PATH
    // search or executable check.
    if (name.find('/') != std::string::npos) return name;
    const char* env = std::getenv("PATH");
    std::string_view dirs = env ? env : "";
    if (dirs.empty()) return std::nullopt;
    while (true) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // For PATH "/bin::/usr/bin" and name "ls", the candidates are "/bin/ls", "./ls", then
        // "/usr/bin/ls".
        std::string candidate = dir.empty() ? "./" + name : std::string(dir) + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111)) {
            return candidate;
        }
        // The last entry has no colon after it; a trailing colon leaves an empty last entry, which
        // is the working directory.
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

std::string signalName(int sig) {
    const char* text = ::strsignal(sig);
    std::string name = text ? text : "signal " + std::to_string(sig);
    // Lower-cases only the first letter of the system's description, so that it reads on after
    // "signal: ".
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return name;
}

}  // namespace

MaybeError runCommand(const std::string& name, const std::vector<std::string>& args) {
    std::optional<std::string> path = lookPath(name);
    if (!path) return Error{"exec: \"" + name + "\": executable file not found in $PATH"};

    std::vector<char*> argv;
    // argv[0] is the name as given, not the path found; the pointers stay valid while name and
    // args live, which covers the spawn.
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // The service ignores SIGPIPE; commands start with every signal at its default, none blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path->c_str(), &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    // posix_spawn answers its error number rather than setting errno.
    if (rc != 0) return systemError("fork/exec", *path, rc);

    int status = 0;
    {
        BlockingWait aside;  // the command may run for long: others' work must not wait with it
        // EINTR restarts the wait; any other failure ends it with that error.
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return systemError("wait", "", errno);
        }
    }
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return std::nullopt;
        return Error{"exit status " + std::to_string(WEXITSTATUS(status))};
    }
    if (WIFSIGNALED(status)) return Error{"signal: " + signalName(WTERMSIG(status))};
    return Error{"unknown wait status " + std::to_string(status)};
}
