/*
 * Keeps the queue that a notifier's reader thread shares with its waiters, all under the
 * notifier's lock. deliverItem appends while fewer than notifierQueueLength items are pending, and
 * the waits take items from the front. Each change notifies every waiter on the single condition
 * variable, so readers and waiters recheck their own conditions. changeEventText turns an event
 * into text.
 */
#include "platform/notifier.h"

#include "platform/quote.h"

namespace {

struct OpName {
    uint32_t bit;
    const char* name;
};

// The order of the text form, which is not that of the bit values.
constexpr OpName opNames[] = {
    {opCreate, "CREATE"}, {opRemove, "REMOVE"}, {opWrite, "WRITE"},
    {opRename, "RENAME"}, {opChmod, "CHMOD"},
};

NotifierItem takeFront(Notifier& notifier) {
    // The queue is only empty here once the notifier is closed. Items still pending are handed out
    // first, so this error comes only after the queue is drained.
    if (notifier.pending.empty()) return Error{"notifier closed"};
    NotifierItem item = std::move(notifier.pending.front());
    notifier.pending.pop_front();
    // Wakes a reader that is blocked in deliverItem on a full queue.
    notifier.changed.notify_all();
    return item;
}

}  // namespace

std::string changeEventText(const ChangeEvent& event) {
    std::string names;
    // For example, ops 1|4 gives "CREATE|REMOVE"; bits other than these five are not named.
    for (const OpName& op : opNames) {
        if ((event.ops & op.bit) == 0) continue;
        if (!names.empty()) names += '|';
        names += op.name;
    }
    return quoteText(event.path) + ": " + names;
}

NotifierItem waitNotifier(Notifier& notifier) {
    std::unique_lock<std::mutex> hold(notifier.lock);
    notifier.changed.wait(hold, [&] { return notifier.closed || !notifier.pending.empty(); });
    return takeFront(notifier);
}

std::optional<NotifierItem> waitNotifierFor(Notifier& notifier, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(notifier.lock);
    // wait_for returns the predicate's value, so a timeout with nothing queued and the notifier
    // still open gives false.
    if (!notifier.changed.wait_for(hold, limit,
                                   [&] { return notifier.closed || !notifier.pending.empty(); })) {
        return std::nullopt;
    }
    return takeFront(notifier);
}

bool deliverItem(Notifier& notifier, NotifierItem item) {
    std::unique_lock<std::mutex> hold(notifier.lock);
    notifier.changed.wait(hold, [&] {
        return notifier.closed || notifier.pending.size() < notifierQueueLength;
    });
    if (notifier.closed) return false;
    notifier.pending.push_back(std::move(item));
    notifier.changed.notify_all();
    return true;
}

bool deliverException(Notifier& notifier) noexcept {
    try {
        return deliverItem(notifier, Error{exceptionText()});
    } catch (...) {
        return true;
    }
}

bool deliverSystemError(Notifier& notifier, std::string_view op, int err) noexcept {
    try {
        return deliverItem(notifier, systemError(op, "", err));
    } catch (...) {
        return deliverException(notifier);
    }
}
