#pragma once
// One-shot timers on the monotonic clock.
#include <chrono>
#include <functional>

#include "platform/error.h"

// Runs `callback` once, on a new thread of its own, when `delay` has passed on the monotonic
// clock. The timer cannot be stopped. Fails only when no thread can be started.
MaybeError startTimer(std::chrono::nanoseconds delay, std::function<void()> callback);
