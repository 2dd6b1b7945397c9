/*
 * Linux socket calls behind listening and accepting. listenTcp parses "HOST:PORT" itself,
 * accepting a bracketed IPv6 literal, an IPv4 literal, or an empty host for every IPv4 address. It
 * then opens, binds and listens, and reads the bound address back, so a port of 0 is reported as
 * the port the system chose. acceptConnection returns one non-blocking, close-on-exec connection
 * with Nagle turned off. On failure it classes the error as temporary or not for the caller's
 * accept loop.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/http_listen.h"

namespace http {

namespace {

bool parseAddress(std::string_view address, sockaddr_storage& storage, socklen_t& length) {
    // The last colon splits off the port, so the colons inside a bracketed IPv6 host stay with the
    // host: "[::1]:80" gives host "[::1]" and port "80".
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string host(address.substr(0, colon));
    std::string_view portText = address.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // Empty, signed, partly numeric or too large ports are refused: "80x" stops from_chars before
    // the end, and "70000" parses but exceeds 65535.
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
        port > 65535) {
        return false;
    }
    std::memset(&storage, 0, sizeof storage);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *in6;
        // Only literal addresses are taken: a host name fails inet_pton, since no name lookup is
        // done.
        return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &in6->sin6_addr) == 1;
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *in4;
    // An empty host, as in ":8080", binds every IPv4 interface.
    if (host.empty()) {
        in4->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return ::inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1;
}

std::string formatAddress(const sockaddr_storage& storage) {
    char text[INET6_ADDRSTRLEN] = "";
    if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        // The IPv6 address is bracketed so that the port's colon stands apart, in the same form
        // parseAddress accepts.
        std::string out = "[";
        out.append(text).append("]:").append(std::to_string(ntohs(in6->sin6_port)));
        return out;
    }
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
    std::string out = text;
    out.append(":").append(std::to_string(ntohs(in4->sin_port)));
    return out;
}

// Failures that say nothing about the listening socket itself: a resource running short for a
// while, or a network error the kernel hands over on the new connection.
bool temporaryAcceptError(int err) {
    switch (err) {
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case ECONNRESET:
        case EINTR: case EAGAIN: case EPROTO: case EPERM: case ETIMEDOUT: case ENETDOWN:
        case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

}  // namespace

MaybeError listenTcp(std::string_view address, Listener& listener) {
    std::string op = "listen tcp " + std::string(address);
    sockaddr_storage storage;
    socklen_t length = 0;
    if (!parseAddress(address, storage, length)) {
        return Error{"listen tcp: address " + std::string(address) + ": invalid address"};
    }
    int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return systemError(op + ": socket", "", errno);
    // Each failure after the socket exists closes it, saving errno first because close may change
    // it.
    auto fail = [&](const char* call) {
        int err = errno;
        ::close(fd);
        return systemError(op + ": " + call, "", err);
    };
    int one = 1;
    // SO_REUSEADDR lets a restarted server bind the port again while connections from the previous
    // run are still in TIME_WAIT.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail("setsockopt");
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) return fail("bind");
    if (::listen(fd, SOMAXCONN) != 0) return fail("listen");
    socklen_t boundLength = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &boundLength) != 0) {
        return fail("getsockname");
    }
    listener.fd = fd;
    listener.address = formatAddress(storage);
    return std::nullopt;
}

Accepted acceptConnection(const Listener& listener) {
    sockaddr_storage storage;
    socklen_t length = sizeof storage;
    int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&storage), &length,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        return Accepted{-1, {}, err, temporaryAcceptError(err), "accept4"};
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    try {
        return Accepted{fd, formatAddress(storage), 0, false, {}};
    } catch (...) {
        ::close(fd);  // memory ran out for the peer's address: the connection goes, not the descriptor
        throw;
    }
}

}  // namespace http
