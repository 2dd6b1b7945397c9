/*
 * Reads a process's thread count and resident memory, now and at peak, from /proc/<pid>/status,
 * and counts its open descriptors as the entries of /proc/<pid>/fd.
 */
#include "tests/soak/process_figures.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

namespace {

// Finds the line that starts with "Name:" and reads the number after it; `stol` skips the tab and
// spaces and stops at " kB", so "VmRSS:\t  5120 kB" gives 5120. A missing field gives -1.
long statusField(const std::string& status, const std::string& name) {
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

}  // namespace

ProcessFigures processFigures(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream in(dir + "/status");
    // If the process is gone the file does not open, the text is empty, and every field read from
    // it becomes -1.
    std::string status((std::istreambuf_iterator<char>(in)), {});
    ProcessFigures f;
    f.threads = statusField(status, "Threads");
    f.residentKb = statusField(status, "VmRSS");
    f.peakResidentKb = statusField(status, "VmHWM");
    // Entries whose names start with a dot are skipped, which removes "." and ".."; a directory
    // that cannot be opened leaves the count at 0.
    if (DIR* d = ::opendir((dir + "/fd").c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') ++f.descriptors;
        }
        ::closedir(d);
    }
    return f;
}

std::string describe(const ProcessFigures& f) {
    return std::to_string(f.threads) + " threads, " + std::to_string(f.descriptors) + " descriptors, " +
           std::to_string(f.residentKb) + " kB resident (peak " + std::to_string(f.peakResidentKb) + " kB)";
}
