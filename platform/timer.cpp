#include "platform/timer.h"

#include <system_error>
#include <thread>

MaybeError startTimer(std::chrono::nanoseconds delay, std::function<void()> callback) {
    auto deadline = std::chrono::steady_clock::now() + delay;
    try {
        std::thread([deadline, callback = std::move(callback)] {
            std::this_thread::sleep_until(deadline);
            callback();
        }).detach();
    } catch (const std::system_error& e) {
        return systemError("start", "timer thread", e.code().value());
    }
    return std::nullopt;
}
