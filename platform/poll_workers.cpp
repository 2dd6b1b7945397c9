#include "platform/poll_workers.h"

#include <cerrno>
#include <system_error>

#include "platform/cores.h"
#include "platform/thread_cache.h"

namespace {

// A slot's state: the generation above three bits: a thread holds the socket; it was reported
// again while held, so its holder looks once more; its peer has ended its stream.
constexpr std::uint64_t heldBit = 1;
constexpr std::uint64_t reportedBit = 2;
constexpr std::uint64_t endedBit = 4;
constexpr int stateBits = 3;

std::uint64_t generationOf(std::uint64_t state) { return state >> stateBits; }
std::uint64_t freshState(std::uint64_t generation) { return generation << stateBits; }

// A report names the descriptor and, above it, the generation's low bits.
constexpr std::uint64_t descriptorMask = (std::uint64_t{1} << socketSlotBits) - 1;
PollToken tokenOf(int socket, std::uint64_t generation) {
    return generation << socketSlotBits | static_cast<std::uint64_t>(socket);
}
bool sameGeneration(std::uint64_t state, PollToken token) {
    return (generationOf(state) << socketSlotBits | (token & descriptorMask)) == token;
}

SocketSlot* findSlot(PollWorkers& workers, int socket) {
    SocketSlot* block = workers.slots[socket / socketSlotsPerBlock].load(std::memory_order_acquire);
    return block ? &block[socket % socketSlotsPerBlock] : nullptr;
}

// The slot of a socket about to be watched, its block made when it is the first one.
SocketSlot* makeSlot(PollWorkers& workers, int socket) {
    std::atomic<SocketSlot*>& entry = workers.slots[socket / socketSlotsPerBlock];
    SocketSlot* block = entry.load(std::memory_order_acquire);
    if (!block) {
        auto* made = new SocketSlot[socketSlotsPerBlock];
        if (entry.compare_exchange_strong(block, made, std::memory_order_acq_rel)) {
            block = made;
        } else {
            delete[] made;
        }
    }
    return &block[socket % socketSlotsPerBlock];
}

// Takes hold of the socket a report names, or tells its holder to look once more; either way an
// ended stream is kept in the slot. True when this thread now holds it.
bool takeHold(SocketSlot& slot, const PollReport& report) {
    std::uint64_t state = slot.state.load(std::memory_order_acquire);
    for (;;) {
        if (!sameGeneration(state, report.token)) return false;  // forgotten since the report was made
        std::uint64_t next = state | (state & heldBit ? reportedBit : heldBit) | (report.peerEnded ? endedBit : 0);
        if (next == state) return false;  // its holder looks once more already
        if (slot.state.compare_exchange_weak(state, next, std::memory_order_acq_rel)) return !(state & heldBit);
    }
}

// Lets the socket go, unless it was reported again meanwhile: then true, and it is still held.
bool lookAgain(SocketSlot& slot) {
    std::uint64_t state = slot.state.load(std::memory_order_acquire);
    for (;;) {
        std::uint64_t cleared = state & reportedBit ? reportedBit : heldBit;
        if (slot.state.compare_exchange_weak(state, state & ~cleared, std::memory_order_acq_rel)) {
            return cleared == reportedBit;
        }
    }
}

void handleReport(PollWorkers& workers, const PollReport& report) {
    if (report.token == alarmToken) return workers.onAlarm();
    SocketSlot* slot = findSlot(workers, static_cast<int>(report.token & descriptorMask));
    if (!slot || !takeHold(*slot, report)) return;
    while (workers.handle(slot->item) && lookAgain(*slot)) {
    }
}

void work(PollWorkers& workers);

// One more running thread, unless as many run as there are cores: 0 when it started, -1 when
// enough run, else the system's error number.
int startWorker(PollWorkers& workers) {
    int running = workers.running.load();
    do {
        if (running >= workers.maxRunning) return -1;
    } while (!workers.running.compare_exchange_weak(running, running + 1));
    try {
        runOnThread([&workers] { work(workers); });
    } catch (const std::system_error& e) {
        workers.running.fetch_sub(1);
        return e.code().value();
    } catch (...) {  // no memory for the thread
        workers.running.fetch_sub(1);
        return ENOMEM;
    }
    return 0;
}

// More threads run than there are cores once waits have ended: the first to notice ends.
bool oneTooMany(PollWorkers& workers) {
    int running = workers.running.load();
    while (running > workers.maxRunning) {
        if (workers.running.compare_exchange_weak(running, running - 1)) return true;
    }
    return false;
}

void work(PollWorkers& workers) {
    setBlockingHooks(&workers.hooks);
    while (!oneTooMany(workers)) {
        workers.polling.fetch_add(1);
        PollReport report = waitReady(workers.poller);
        // No one is left waiting on the poller: another thread may take what comes next while
        // this one is busy.
        if (workers.polling.fetch_sub(1) == 1) startWorker(workers);
        handleReport(workers, report);
    }
    setBlockingHooks(nullptr);
}

void enterWait(void* context) {
    auto& workers = *static_cast<PollWorkers*>(context);
    workers.running.fetch_sub(1);
    if (workers.polling.load() == 0) startWorker(workers);
}

void leaveWait(void* context) { static_cast<PollWorkers*>(context)->running.fetch_add(1); }

}  // namespace

MaybeError openPollWorkers(PollWorkers& workers, std::function<bool(void* item)> handle,
                           std::function<void()> onAlarm) {
    workers.handle = std::move(handle);
    workers.onAlarm = std::move(onAlarm);
    workers.maxRunning = usableCores();
    workers.hooks = BlockingHooks{enterWait, leaveWait, &workers};
    return openPoller(workers.poller);
}

int ensureWorker(PollWorkers& workers) {
    if (workers.polling.load() > 0) return 0;
    int started = startWorker(workers);
    if (started == 0 || workers.running.load() > 0) return 0;
    return started > 0 ? started : EAGAIN;
}

MaybeError watchForWorkers(PollWorkers& workers, int socket, void* item) {
    // The last descriptor's report would read as the alarm's.
    if (socket < 0 || static_cast<std::uint64_t>(socket) >= descriptorMask) {
        return systemError("watch", "", EMFILE);
    }
    SocketSlot& slot = *makeSlot(workers, socket);
    std::uint64_t generation = generationOf(slot.state.load(std::memory_order_acquire)) + 1;
    slot.item = item;
    slot.state.store(freshState(generation), std::memory_order_release);
    return watchSocket(workers.poller, socket, tokenOf(socket, generation));
}

bool peerEnded(PollWorkers& workers, int socket) {
    return findSlot(workers, socket)->state.load(std::memory_order_acquire) & endedBit;
}

void forgetSocket(PollWorkers& workers, int socket) {
    SocketSlot& slot = *findSlot(workers, socket);
    std::uint64_t generation = generationOf(slot.state.load(std::memory_order_acquire)) + 1;
    slot.item = nullptr;
    slot.state.store(freshState(generation), std::memory_order_release);
}
