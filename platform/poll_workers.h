#pragma once
// Threads that take the sockets a poller reports and handle them, one socket at a time each. As
// many run at a time as there are cores, no more: handling a socket's bytes is quick. A thread
// about to wait a long or unknown while (blocking.h) stops counting as running and first makes
// sure another thread takes up the poller, so its wait holds up nothing else; there is no cap on
// how many may wait.
//
// One thread at a time handles a socket: a report that comes while a thread handles it only
// tells that thread to look once more before it lets the socket go.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/blocking.h"
#include "platform/poller.h"

// Who handles a socket, found by its descriptor: a generation that changes whenever the
// descriptor is watched anew or forgotten, whether a thread holds it, and whether its peer ended.
struct SocketSlot {
    std::atomic<std::uint64_t> state{0};
    void* item = nullptr;  // what the socket was watched for; read only by its holder
};

// Room for descriptors below 2^20, the system's usual ceiling, in blocks made on first use.
inline constexpr int socketSlotBits = 20;
inline constexpr int socketSlotsPerBlock = 1024;
inline constexpr int socketSlotBlocks = (1 << socketSlotBits) / socketSlotsPerBlock;

struct PollWorkers {
    Poller poller;
    // Handles the socket of `item` until it has no bytes for now (true), or until it was closed
    // (false, after forgetSocket).
    std::function<bool(void* item)> handle;
    std::function<void()> onAlarm;  // when the poller's alarm goes off
    int maxRunning = 1;
    std::atomic<int> running{0};  // started, and not waiting aside
    std::atomic<int> polling{0};  // of them, those waiting on the poller
    BlockingHooks hooks;
    std::atomic<SocketSlot*> slots[socketSlotBlocks] = {};
};

// Opens the poller; the workers run `handle` for the sockets it reports, and `onAlarm`.
MaybeError openPollWorkers(PollWorkers& workers, std::function<bool(void* item)> handle,
                           std::function<void()> onAlarm);

// Makes sure a thread will take what the poller reports next: one is waiting on it, runs and will
// come back to it, or was started now. Answers 0, or the system's error number when none runs
// and none can be started.
int ensureWorker(PollWorkers& workers);

// Watches `socket` for `item` from now until it is forgotten.
MaybeError watchForWorkers(PollWorkers& workers, int socket, void* item);

// Asked by the thread that handles `socket`: whether a report said its peer has ended its stream,
// so that what is left to read ends with the end of the stream rather than waiting for more.
bool peerEnded(PollWorkers& workers, int socket);

// Called by the thread that handles `socket`, before it closes it: reports of it that are still
// on their way find nothing.
void forgetSocket(PollWorkers& workers, int socket);
