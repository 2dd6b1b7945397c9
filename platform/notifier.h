#pragma once
// File-system change notification: paths are added to a notifier, whose reader thread hands the
// waiters change events and errors, one item at a time, in the order it reads them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "platform/error.h"

// Operations of a change event, as bits that may be combined.
inline constexpr uint32_t opCreate = 1;
inline constexpr uint32_t opWrite = 2;
inline constexpr uint32_t opRemove = 4;
inline constexpr uint32_t opRename = 8;
inline constexpr uint32_t opChmod = 16;

struct ChangeEvent {
    // The path as it was added, or for an entry of a watched directory: that path, "/", the name.
    std::string path;
    uint32_t ops = 0;
};

// The path quoted, ": ", then the names of the operations present in the order CREATE, REMOVE,
// WRITE, RENAME, CHMOD, joined by "|".
std::string changeEventText(const ChangeEvent& event);

// What a wait delivers: a change event, or an error the notifier met while reading.
using NotifierItem = std::variant<ChangeEvent, Error>;

// How many items may wait to be taken before the reader thread waits in turn.
inline constexpr size_t notifierQueueLength = 16;

// The operating system's side, defined by the backend file.
struct NotifierBackend;

// Stays where it was made: the reader thread works on it by address.
struct Notifier {
    std::mutex lock;
    std::condition_variable changed;  // an item was queued or taken, or the notifier was closed
    std::deque<NotifierItem> pending;
    bool closed = false;
    std::shared_ptr<NotifierBackend> backend;
    std::thread reader;
};

struct NewNotifierResult {
    std::unique_ptr<Notifier> notifier;  // empty when `error` is set
    MaybeError error;
};

// Makes a notifier and starts its reader thread.
NewNotifierResult newNotifier();

// Watches `path` and, when it is a directory, its direct entries; nothing deeper. A directory
// among the entries reports only its removal and renaming.
MaybeError addWatch(Notifier& notifier, std::string_view path);

// Blocks until an event or an error can be taken; once closed and drained, an error.
NotifierItem waitNotifier(Notifier& notifier);
// As waitNotifier, giving nothing when `limit` passes first.
std::optional<NotifierItem> waitNotifierFor(Notifier& notifier, std::chrono::milliseconds limit);

// Stops the reader thread and releases what the operating system holds. Nobody may wait on the
// notifier any longer once this returns.
void closeNotifier(Notifier& notifier);

// For backends: queues `item` for the waiters, blocking while the queue is full. False once the
// notifier is closed, when the reader should stop.
bool deliverItem(Notifier& notifier, NotifierItem item);
// For backends, inside a catch block: queues the text of the exception being handled. When even
// that cannot be queued, nothing is, and the answer is true: the reader goes on.
bool deliverException(Notifier& notifier) noexcept;
// For backends: queues the failure of the system call `op` with errno `err`, or when memory runs
// out on the way, that failure in its place.
bool deliverSystemError(Notifier& notifier, std::string_view op, int err) noexcept;
