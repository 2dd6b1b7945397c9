#pragma once
// One-shot timers on the monotonic clock. One thread waits on the deadlines of every timer of a
// queue, so a waiting timer costs no thread; each due callback runs on a new thread of its own.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/error.h"

// Starts `work` on a new thread of its own; false when no thread could be started.
using ThreadStarter = std::function<bool(std::function<void()> work)>;

// The deadlines of a set of timers and the thread that waits on them.
struct TimerQueue;

// A queue whose due callbacks start through `startThread`. Its own thread starts with its first timer.
std::shared_ptr<TimerQueue> newTimerQueue(ThreadStarter startThread);

// Runs `callback` once, on a thread of its own, when `delay` has passed: callbacks start in the
// order of their deadlines, and of arming for equal ones. A due callback whose thread cannot be
// started is started as soon as one can be: after another callback's thread ends, or a pause.
// The timer cannot be stopped. Fails only when the queue's own thread cannot be started.
MaybeError armTimer(TimerQueue& queue, std::chrono::nanoseconds delay, std::function<void()> callback);

// armTimer on the process's queue, whose callbacks run on new detached threads.
MaybeError startTimer(std::chrono::nanoseconds delay, std::function<void()> callback);

// The process queue's thread starter.
bool startDetachedThread(std::function<void()> work);
