/*
 * Puts a private temporary directory's bin first on PATH while the object lives, and writes shell
 * scripts there that stand in for commands. Each script records each run's arguments under
 * runs/<name>. runs() reads these back oldest first, and clearRuns empties them. The destructor
 * restores PATH, or unsets it if it was unset before, and deletes the directory.
 */
#include "tests/support/fake_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

FakeCommands::FakeCommands() {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char templ[] = "/tmp/fake-commands-XXXXXX";
    dir_ = ::mkdtemp(templ);
    if (const char* path = std::getenv("PATH")) {
        hadPath_ = true;
        savedPath_ = path;
    }
    ::setenv("PATH", (dir_ + "/bin:" + (hadPath_ ? savedPath_ : "/usr/bin:/bin")).c_str(), 1);
}

FakeCommands::~FakeCommands() {
    if (hadPath_) {
        ::setenv("PATH", savedPath_.c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

void FakeCommands::install(const std::string& name, int status) {
    fs::create_directories(dir_ + "/bin");
    fs::create_directories(dir_ + "/runs/" + name);
    std::string script = dir_ + "/bin/" + name;
    std::string tmp = script + ".new";
    // Each run writes its arguments, NUL-terminated, to a file of its own named by a rising
    // sequence number, and only then renames it into place, so a reader never sees half a run.
    std::ofstream(tmp) << "#!/bin/sh\n"
                       << "PATH=/usr/bin:/bin\n"
                       << "runs='" << dir_ << "/runs/" << name << "'\n"
                       << "f=$(mktemp \"$runs/.run.XXXXXX\") || exit 99\n"
                       << "printf '%s\\0' \"$@\" > \"$f\"\n"
                       << "mv \"$f\" \"$runs/$(date +%s%N)-${f##*.}\"\n"
                       << "exit " << status << "\n";
    ::chmod(tmp.c_str(), 0755);
    // Renaming the finished script over the old one swaps it in one step, so re-arming never
    // leaves a half-written script to run.
    fs::rename(tmp, script);
}

std::vector<std::vector<std::string>> FakeCommands::runs(const std::string& name) const {
    std::vector<std::string> files;
    std::error_code err;
    for (const auto& entry : fs::directory_iterator(dir_ + "/runs/" + name, err)) {
        // Skips dot files: a run still being written is named .run.XXXXXX and only becomes visible
        // after its mv.
        std::string file = entry.path().filename();
        if (!file.starts_with(".")) files.push_back(entry.path());
    }
    // Each name starts with the seconds-and-nanoseconds time of its mv, so sorting by name orders
    // runs oldest first.
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::string>> out;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::string> args;
        // Each argument ends in a NUL, so "a\0\0" gives "a" and "". An empty file gives a run with
        // no arguments.
        for (size_t start = 0; start < data.size();) {
            size_t end = data.find('\0', start);
            args.push_back(data.substr(start, end - start));
            start = end + 1;
        }
        out.push_back(args);
    }
    return out;
}

void FakeCommands::clearRuns(const std::string& name) {
    std::error_code ignored;
    // Recreates the directory so that the installed script can go on recording runs.
    fs::remove_all(dir_ + "/runs/" + name, ignored);
    fs::create_directories(dir_ + "/runs/" + name, ignored);
}
