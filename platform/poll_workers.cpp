#include "platform/poll_workers.h"

#include <cerrno>
#include <system_error>

#include "platform/cores.h"
#include "platform/thread_cache.h"

namespace {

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
        void* token = waitReady(workers.poller);
        // No one is left waiting on the poller: another thread may take what comes next while
        // this one is busy.
        if (workers.polling.fetch_sub(1) == 1) startWorker(workers);
        workers.handle(token);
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

MaybeError openPollWorkers(PollWorkers& workers, std::function<void(void* token)> handle) {
    workers.handle = std::move(handle);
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
