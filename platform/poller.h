#pragma once
// Waits on many sockets at once for the next one that has new bytes. A watched socket is reported
// each time bytes arrive for it or its peer hangs up, to one waiting thread; bytes that were there
// before a report are not reported again, so whoever handles a report reads until none are left.
// The end of the peer's stream may come in the same report as its last bytes: the report says so.
// Reports come out oldest first. One alarm can be set beside the sockets.
#include <chrono>
#include <cstdint>

#include "platform/error.h"

struct Poller {
    int handle = -1;  // the backend's queue
    int alarm = -1;   // the backend's timer, where it needs one of its own
};

using PollClock = std::chrono::steady_clock;
// What the poller reports: the token a socket was watched with, or the alarm's.
using PollToken = std::uint64_t;
inline constexpr PollToken alarmToken = ~PollToken{0};

// Opens a poller whose descriptors are closed on exec.
MaybeError openPoller(Poller& poller);

// Reports `token` for `socket` from now until the socket is closed.
MaybeError watchSocket(const Poller& poller, int socket, PollToken token);

// Reports the alarm once at `when` (at once when it has passed); a later call moves it.
void setAlarm(const Poller& poller, PollClock::time_point when);

struct PollReport {
    PollToken token;
    bool peerEnded = false;  // the peer has ended its stream (or the socket failed): a read ends
};

// Blocks until a watched socket or the alarm is due, and answers its report.
PollReport waitReady(const Poller& poller);
