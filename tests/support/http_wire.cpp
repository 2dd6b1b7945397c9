/*
 * Provides raw-socket helpers for server tests: a blocking connect, send and receive on loopback,
 * and text helpers for Date headers. readReply frames a reply only by finding the end of the head
 * and a Content-Length, and does not check the reply's form.
 */
#include "tests/support/http_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// The leading CRLF matches Date only where a line starts, never on the status line.
constexpr std::string_view datePrefix = "\r\nDate: ";

}  // namespace

std::string maskDates(std::string_view text) {
    std::string out;
    size_t from = 0;
    // Example: "A\r\nDate: xyz\r\nB" becomes "A\r\nDate: D\r\nB". A value with no closing CRLF
    // stops the scan and is kept unchanged.
    for (size_t at; (at = text.find(datePrefix, from)) != std::string_view::npos;) {
        size_t valueStart = at + datePrefix.size();
        size_t valueEnd = text.find("\r\n", valueStart);
        if (valueEnd == std::string_view::npos) break;
        out.append(text.substr(from, valueStart - from));
        out += 'D';
        // Resumes at the value's CRLF, so that CRLF can begin the next match.
        from = valueEnd;
    }
    out.append(text.substr(from));
    return out;
}

std::vector<std::string> dateValues(std::string_view text) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = text.find(datePrefix, at)) != std::string_view::npos;) {
        size_t valueStart = at + datePrefix.size();
        size_t valueEnd = text.find("\r\n", valueStart);
        if (valueEnd == std::string_view::npos) break;
        out.emplace_back(text.substr(valueStart, valueEnd - valueStart));
        // Resumes at the value's CRLF, so consecutive Date lines are all found.
        at = valueEnd;
    }
    return out;
}

bool connectSocket(int fd, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!connectSocket(fd, port)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// wanted stays npos until the head is complete, then becomes the head plus the body length; a head
// without Content-Length means no body.
std::string readReply(int fd) {
    std::string reply;
    size_t wanted = std::string::npos;
    char buf[65536];
    while (reply.size() < wanted) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // A close or an error ends the read with whatever has arrived.
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
        size_t end = reply.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) {
            size_t length = 0;
            // Matched case-sensitively with exactly one space; 18 is the length of
            // "\r\nContent-Length: ", and field < end keeps the match inside the head.
            size_t field = reply.find("\r\nContent-Length: ");
            if (field != std::string::npos && field < end) {
                length = std::strtoul(reply.c_str() + field + 18, nullptr, 10);
            }
            wanted = end + 4 + length;
        }
    }
    return reply;
}

bool readToEnd(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}
