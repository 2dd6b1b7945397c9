#pragma once
// What a running process holds, read from /proc.
#include <sys/types.h>

#include <string>

struct ProcessFigures {
    long threads = 0;
    long descriptors = 0;
    long residentKb = 0;
    long peakResidentKb = 0;
};

ProcessFigures processFigures(pid_t pid);
std::string describe(const ProcessFigures& f);
