#pragma once
// Waiting for a condition rather than sleeping a fixed time and looking: a test holds on a busy
// machine, and still fails on a hang.
#include <chrono>
#include <thread>

// Far beyond any delay of scheduling or thread start-up, on a busy machine and under sanitizers:
// only a hang takes longer.
inline constexpr std::chrono::milliseconds hangLimit(60000);

// Waits until `done` holds, looking every millisecond, for at most `limit`; false on time-out.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = hangLimit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
