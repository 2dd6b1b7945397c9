#pragma once
// Waits on many sockets at once for the next one that can be read. A watched socket is reported
// once and then left alone until it is watched again, so one thread at a time handles it; those
// waiting to be reported come out oldest first. One alarm can be set beside them.
#include <chrono>

#include "platform/error.h"

struct Poller {
    int handle = -1;  // the backend's queue
    int alarm = -1;   // the backend's timer, where it needs one of its own
};

using PollClock = std::chrono::steady_clock;

// Opens a poller whose descriptors are closed on exec.
MaybeError openPoller(Poller& poller);

// Reports `token` once, when `socket` has bytes to read or its peer has hung up. `first` for a
// socket the poller has not seen yet.
MaybeError watchSocket(const Poller& poller, int socket, void* token, bool first);

// Reports the alarm once at `when` (at once when it has passed); a later call moves it.
void setAlarm(const Poller& poller, PollClock::time_point when);

// Blocks until a watched socket or the alarm is due, and answers its token: nullptr for the alarm.
void* waitReady(const Poller& poller);
