/*
 * Reads HTTP/1.1 replies from a loopback connection to the service and checks every byte against
 * strict patterns, with a deadline for each call. Each reading call (readReply, expectClose,
 * readFor) first sets deadline_. It then calls fill repeatedly, which polls until that deadline
 * and appends whatever arrives to buffer_. buffer_ lives across calls, so bytes that arrive past
 * one reply stay there for the next readReply or are reported by expectClose. Every failure comes
 * back as descriptive text, which lets a soak test print what went wrong.
 */
#include "tests/soak/wire_client.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include "tests/support/http_wire.h"

namespace {

// Matches only HTTP/1.1 with a three-digit code and a reason phrase of letters and spaces; the
// code is the first capture group.
const std::regex statusLine(R"(HTTP/1\.1 (\d{3}) [A-Za-z][A-Za-z ]*)");
// A name of token characters, exactly ": ", then a value of printable ASCII only, so a tab or
// control byte anywhere in the line fails the match.
const std::regex headerLine(R"(([!#$%&'*+.^_`|~0-9A-Za-z-]+): ([\x20-\x7e]*))");
const std::regex imfDate(
    R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");

// Clamped at zero so that poll with a past deadline returns at once; a negative timeout would make
// poll wait indefinitely.
int millisLeft(SoakClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SoakClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// True when no body may follow: any reply to HEAD, any 1xx, 204 and 304. Only these may omit
// Content-Length.
bool bodyless(int status, bool head) { return head || status / 100 == 1 || status == 204 || status == 304; }

}  // namespace

// Compares names of equal length without regard to case and returns the first match, so the first
// of duplicate headers wins.
std::string WireReply::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (n.size() == name.size() && ::strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
    }
    return "<none>";
}

// Connects at once; on failure fd_ stays negative, which ok() reports.
WireConnection::WireConnection(int timeoutMs) : timeoutMs_(timeoutMs) { fd_ = connectLoopback(19170); }

WireConnection::~WireConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool WireConnection::send(std::string_view data) { return sendAll(fd_, data); }

// One poll bounded by the time left to deadline_, then at most one recv of up to 16 KiB per call;
// callers loop.
bool WireConnection::fill(std::string& why) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, millisLeft(deadline_));
    if (ready == 0) {
        why = "no reply within " + std::to_string(timeoutMs_) + " ms";
        return false;
    }
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
        buffer_.append(buf, static_cast<size_t>(n));
        return true;
    }
    // A zero-byte recv is an orderly close. expectClose and readFor tell outcomes apart by these
    // exact texts, so they must change together.
    why = n == 0 ? "closed by the service" : "receive failed: " + std::to_string(errno);
    return false;
}

std::string WireConnection::readReply(WireReply& reply, bool head) {
    // Each reply gets the full timeout, counted from this call.
    deadline_ = SoakClock::now() + std::chrono::milliseconds(timeoutMs_);
    std::string why;
    size_t end;
    // Reads until the blank line that ends the head. Bytes already buffered from an earlier call
    // count towards it.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(why)) return why + (buffer_.empty() ? "" : " after a partial head: " + buffer_.substr(0, 200));
    }
    // Keeps the last header's CRLF, so every header line ends in CRLF and the loop can stop
    // exactly at head_.size(); with no headers the loop does not run.
    std::string head_ = buffer_.substr(0, end + 2);
    size_t lineEnd = head_.find("\r\n");
    std::smatch m;
    std::string first = head_.substr(0, lineEnd);
    if (!std::regex_match(first, m, statusLine)) return "malformed status line: " + first;
    // The reply is reset only after the status line matches, so a malformed status line leaves the
    // caller's reply as it was.
    reply = WireReply{};
    reply.status = std::stoi(m[1]);
    for (size_t at = lineEnd + 2; at < head_.size();) {
        size_t next = head_.find("\r\n", at);
        std::string line = head_.substr(at, next - at);
        if (!std::regex_match(line, m, headerLine)) return "malformed header line: " + line;
        reply.headers.emplace_back(m[1], m[2]);
        at = next + 2;
    }
    if (!std::regex_match(reply.header("Date"), imfDate)) return "bad Date: " + reply.header("Date");
    size_t length = 0;
    std::string lengthText = reply.header("Content-Length");
    if (lengthText != "<none>") {
        // Digits only: this rejects an empty value, spaces or a sign before stoul, which would
        // otherwise accept them.
        if (lengthText.empty() || lengthText.find_first_not_of("0123456789") != std::string::npos) {
            return "bad Content-Length: " + lengthText;
        }
        length = std::stoul(lengthText);
    } else if (!bodyless(reply.status, head)) {
        return "no Content-Length on a reply with a body";
    }
    // A HEAD reply announces the length of a body it never sends, so no body bytes are read.
    if (head) length = 0;
    // Drops the head and its blank line, so the body now starts the buffer.
    buffer_.erase(0, end + 4);
    while (buffer_.size() < length) {
        if (!fill(why)) return why + " inside a body";
    }
    reply.body = buffer_.substr(0, length);
    // Bytes beyond this body stay buffered for the next readReply, or for expectClose to report;
    // buffered() gives their count.
    buffer_.erase(0, length);
    return "";
}

// Only an orderly close or a receive error counts as closed. A time-out returns its own text, and
// any byte left over or arriving late is an error.
std::string WireConnection::expectClose() {
    deadline_ = SoakClock::now() + std::chrono::milliseconds(timeoutMs_);
    std::string why;
    while (fill(why)) {
    }
    if (why != "closed by the service" && why.rfind("receive failed", 0) != 0) return why;
    if (!buffer_.empty()) return "bytes after the last reply: " + buffer_.substr(0, 200);
    return "";
}

bool WireConnection::readFor(int ms) {
    deadline_ = SoakClock::now() + std::chrono::milliseconds(ms);
    std::string why;
    while (fill(why)) {
    }
    // True only when the wait ran out with the connection still open. Whatever arrived is kept in
    // buffer_.
    return why.rfind("no reply", 0) == 0;
}

// SO_LINGER on with zero time makes close discard unsent data and send a reset instead of a FIN.
void WireConnection::abort(bool reset) {
    if (fd_ < 0) return;
    if (reset) {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd_);
    fd_ = -1;
}

// A half-close: the service sees end of stream, while replies can still be read.
void WireConnection::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
