/*
 * Backs the poller with epoll and a timerfd: sockets are added edge-triggered with their token as
 * the event's data, and the alarm is a monotonic timer watched one-shot under alarmToken.
 * openPoller must run first. waitReady takes one event at a time and turns a socket event into a
 * report. After each firing it re-arms the timer, and it drops a firing whose read finds nothing.
 */
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/poller.h"

namespace {

// The alarm's timer is watched once at a time and watched again each time it went off.
bool watchAlarm(const Poller& poller, int op) {
    epoll_event event{};
    // One-shot: after it fires, epoll does not report it again until waitReady re-arms it with
    // EPOLL_CTL_MOD, so one thread sees each firing.
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = alarmToken;
    return ::epoll_ctl(poller.handle, op, poller.alarm, &event) == 0;
}

}  // namespace

MaybeError openPoller(Poller& poller) {
    poller.handle = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller.handle < 0) return systemError("epoll_create1", "", errno);
    poller.alarm = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (poller.alarm < 0 || !watchAlarm(poller, EPOLL_CTL_ADD)) {
        int err = errno;
        if (poller.alarm >= 0) ::close(poller.alarm);
        ::close(poller.handle);
        return systemError("timerfd", "", err);
    }
    return std::nullopt;
}

MaybeError watchSocket(const Poller& poller, int socket, PollToken token) {
    epoll_event event{};
    // Edge-triggered: a report comes only when new bytes arrive, so its handler must read until
    // EAGAIN. EPOLLRDHUP lets the same report carry the peer's end of stream.
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.u64 = token;
    if (::epoll_ctl(poller.handle, EPOLL_CTL_ADD, socket, &event) == 0) return std::nullopt;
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

PollReport waitReady(const Poller& poller) {
    for (;;) {
        epoll_event event{};
        if (::epoll_wait(poller.handle, &event, 1, -1) != 1) continue;  // interrupted
        if (event.data.u64 != alarmToken) {
            return PollReport{event.data.u64, (event.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0};
        }
        std::uint64_t expirations = 0;
        bool due = ::read(poller.alarm, &expirations, sizeof expirations) > 0;
        watchAlarm(poller, EPOLL_CTL_MOD);
        if (due) return PollReport{alarmToken};  // else it was moved to a later time since it went off
    }
}
