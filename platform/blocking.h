#pragma once
// A thread that serves others' work can hand that work on while it waits for something slow.

// What the calling thread's owner does when the thread is about to wait a long or unknown while
// (a command to exit, a slow peer to read) and when it is back.
struct BlockingHooks {
    void (*enter)(void* context) = nullptr;
    void (*leave)(void* context) = nullptr;
    void* context = nullptr;
};

// Sets the calling thread's hooks; null clears them.
void setBlockingHooks(const BlockingHooks* hooks);

// Brackets such a wait on the calling thread: its hooks run on entry and on exit.
class BlockingWait {
public:
    BlockingWait();
    ~BlockingWait();
    BlockingWait(const BlockingWait&) = delete;
    BlockingWait& operator=(const BlockingWait&) = delete;

private:
    const BlockingHooks* hooks_;
};
