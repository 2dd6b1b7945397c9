#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/poller.h"

namespace {

// The alarm's timer is watched under this token, which no socket's token can be.
void* const alarmToken = nullptr;

bool watch(int queue, int fd, void* token, int op) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = token;
    return ::epoll_ctl(queue, op, fd, &event) == 0;
}

}  // namespace

MaybeError openPoller(Poller& poller) {
    poller.handle = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller.handle < 0) return systemError("epoll_create1", "", errno);
    poller.alarm = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (poller.alarm < 0 || !watch(poller.handle, poller.alarm, alarmToken, EPOLL_CTL_ADD)) {
        int err = errno;
        if (poller.alarm >= 0) ::close(poller.alarm);
        ::close(poller.handle);
        return systemError("timerfd", "", err);
    }
    return std::nullopt;
}

MaybeError watchSocket(const Poller& poller, int socket, void* token, bool first) {
    if (watch(poller.handle, socket, token, first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD)) return std::nullopt;
    return systemError("epoll_ctl", "", errno);
}

void setAlarm(const Poller& poller, PollClock::time_point when) {
    auto since = when.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    itimerspec spec{};
    spec.it_value.tv_sec = seconds.count();
    spec.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0) spec.it_value.tv_nsec = 1;  // 0 would disarm
    ::timerfd_settime(poller.alarm, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void* waitReady(const Poller& poller) {
    for (;;) {
        epoll_event event{};
        int n = ::epoll_wait(poller.handle, &event, 1, -1);
        if (n <= 0) continue;  // interrupted
        if (event.data.ptr != alarmToken) return event.data.ptr;
        std::uint64_t expirations = 0;
        if (::read(poller.alarm, &expirations, sizeof expirations) < 0 && errno == EAGAIN) {
            // Moved to a later time since it went off: not due yet.
            watch(poller.handle, poller.alarm, alarmToken, EPOLL_CTL_MOD);
            continue;
        }
        watch(poller.handle, poller.alarm, alarmToken, EPOLL_CTL_MOD);
        return alarmToken;
    }
}
