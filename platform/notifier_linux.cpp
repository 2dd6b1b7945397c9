// Change notification on inotify: one watch per added path, whose events for the path itself and
// for its direct entries are turned into change events.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "platform/notifier.h"

struct NotifierBackend {
    int queue = -1;  // the inotify descriptor
    int wake = -1;   // an eventfd that tells the reader to stop
    // Watch descriptor -> the path it was added under; guarded by Notifier::lock.
    std::map<int, std::string> paths;
};

namespace {

// IN_MODIFY rather than IN_CLOSE_WRITE: a write gives one event, as it does on other systems.
constexpr uint32_t watchMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

bool pathGone(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

uint32_t operations(uint32_t mask) {
    uint32_t ops = 0;
    if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= opCreate;
    if (mask & IN_MODIFY) ops |= opWrite;
    if (mask & (IN_DELETE | IN_DELETE_SELF)) ops |= opRemove;
    if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) ops |= opRename;
    if (mask & IN_ATTRIB) ops |= opChmod;
    return ops;
}

// The change event for one kernel record, or nothing when it carries no operation we report.
std::optional<ChangeEvent> translate(Notifier& notifier, const inotify_event& raw) {
    std::string watched;
    {
        std::lock_guard<std::mutex> hold(notifier.lock);
        auto& paths = notifier.backend->paths;
        auto found = paths.find(raw.wd);
        if (found == paths.end()) return std::nullopt;
        watched = found->second;
        if (raw.mask & IN_IGNORED) paths.erase(found);
    }
    ChangeEvent event{watched, operations(raw.mask)};
    if (raw.len > 0 && raw.name[0] != '\0') {
        event.path += '/';
        event.path += raw.name;
        // A folder among the entries reports only its removal and renaming, as on macOS; that it
        // appeared is news of the watched directory, which reports new entries of every kind.
        if (raw.mask & IN_ISDIR) event.ops &= opCreate | opRemove | opRename;
    } else if ((raw.mask & IN_MOVE_SELF) && pathGone(watched)) {
        // Moved away rather than renamed in place: nothing is left at the path.
        event.ops |= opRemove;
    }
    if (event.ops == 0) return std::nullopt;
    return event;
}

// Hands the waiters what one kernel record says; false once the notifier is closed. When memory
// runs out, the record is lost and the waiters get the failure in its place.
bool deliverRecord(Notifier& notifier, const inotify_event& raw) {
    try {
        if (raw.mask & IN_Q_OVERFLOW) return deliverItem(notifier, Error{"event queue overflow"});
        std::optional<ChangeEvent> event = translate(notifier, raw);
        return !event || deliverItem(notifier, std::move(*event));
    } catch (...) {
        return deliverException(notifier);
    }
}

// Reads the kernel's queue until the notifier is closed or reading fails.
void readEvents(Notifier& notifier) {
    const NotifierBackend& backend = *notifier.backend;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        pollfd ready[2] = {{backend.queue, POLLIN, 0}, {backend.wake, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            deliverSystemError(notifier, "poll", errno);
            return;
        }
        if (ready[1].revents != 0) return;
        ssize_t length = ::read(backend.queue, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            // A failed read of the queue does not mend itself; report it once and stop.
            deliverSystemError(notifier, "read", errno);
            return;
        }
        for (ssize_t at = 0; at < length;) {
            const auto* raw = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + raw->len);
            if (!deliverRecord(notifier, *raw)) return;
        }
    }
}

}  // namespace

NewNotifierResult newNotifier() {
    int queue = ::inotify_init1(IN_CLOEXEC);
    if (queue < 0) return {nullptr, Error{errnoText(errno)}};
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        int err = errno;
        ::close(queue);
        return {nullptr, Error{errnoText(err)}};
    }
    auto notifier = std::make_unique<Notifier>();
    notifier->backend = std::make_shared<NotifierBackend>();
    notifier->backend->queue = queue;
    notifier->backend->wake = wake;
    notifier->reader = std::thread(readEvents, std::ref(*notifier));
    return {std::move(notifier), std::nullopt};
}

MaybeError addWatch(Notifier& notifier, std::string_view path) {
    std::string p(path);
    // Held across the call, so the reader cannot meet the new watch's first event before its path.
    std::lock_guard<std::mutex> hold(notifier.lock);
    if (notifier.closed) return Error{"notifier closed"};
    int wd = ::inotify_add_watch(notifier.backend->queue, p.c_str(), watchMask);
    if (wd < 0) return Error{errnoText(errno)};
    notifier.backend->paths[wd] = p;
    return std::nullopt;
}

void closeNotifier(Notifier& notifier) {
    {
        std::lock_guard<std::mutex> hold(notifier.lock);
        if (notifier.closed) return;
        notifier.closed = true;
    }
    notifier.changed.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(notifier.backend->wake, &one, sizeof one);
    if (notifier.reader.joinable()) notifier.reader.join();
    ::close(notifier.backend->queue);
    ::close(notifier.backend->wake);
}
