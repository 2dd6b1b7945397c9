#pragma once
// Benchmarks measure the work, not the log file: lines go nowhere.
#include "platform/log.h"

inline void discardLog() {
    setLogSink([](std::string_view) {});
}
