/*
 * Gives tests a blocking loopback HTTP/1.1 client whose replies Beast parses and then checks
 * against the rules every reply of this server follows. HttpClient owns the socket and a receive
 * buffer_. Each read call sets deadline_ with startWait and pulls bytes through fill, and
 * readReply passes buffer_ and fill to readOne. parseResponses runs the same readOne over fixed
 * text, with a feeder that reports the peer closing, so captured bytes and live sockets are judged
 * alike. connectToService, exchangeOn, exchange and request build on one another for one-shot
 * exchanges.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace {

namespace bh = boost::beast::http;
using Clock = std::chrono::steady_clock;

// readOne compares against this text to allow a body that ends at close, and expectClose and
// readToEnd use it to tell a close from a time-out.
const std::string closedText = "closed by the peer";
const std::regex imfDate(
    R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");

// Caps quoted reply text at 200 bytes in failure messages.
std::string excerpt(std::string_view text) { return std::string(text.substr(0, 200)); }

bool bodyless(int status, bool head) { return head || status / 100 == 1 || status == 204 || status == 304; }

// Bytes of 0x80 and above fail whether char is signed (below 0x20) or unsigned (above 0x7e).
bool printable(std::string_view text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// What every reply of this server has beyond what the parser checks; empty text when it does.
std::string checkReply(const HttpResponse& r, std::string_view reason, bool head) {
    // Beast accepts other reason phrases; here the phrase must be non-empty and made only of
    // letters and spaces.
    if (reason.empty() || reason.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz ") !=
                              std::string_view::npos) {
        return "odd reason phrase: " + excerpt(r.raw);
    }
    for (const auto& [name, value] : r.headers) {
        if (!printable(value)) return "header " + name + " holds a byte outside printable ASCII";
    }
    if (r.status >= 200 && !std::regex_match(r.header("Date"), imfDate)) return "bad Date: " + r.header("Date");
    if (!bodyless(r.status, head) && !r.has("Content-Length")) return "no Content-Length on a reply with a body";
    return "";
}

// Reads one reply off the front of `buffer`, asking `more` for bytes while the parser wants
// them, and erases what it used. Empty text when the reply is whole and well formed.
std::string readOne(std::string& buffer, bool head, HttpResponse& reply,
                    const std::function<bool(std::string& why)>& more) {
    // A fresh parser for each reply, so no parse state carries from one message to the next on a
    // connection.
    bh::response_parser<bh::string_body> parser;
    // Eager parsing goes on into the body within one put call; skip(head) tells the parser that no
    // body follows a HEAD reply, and with no body limit, large bodies parse.
    parser.eager(true);
    parser.skip(head);
    parser.body_limit(boost::none);
    reply = HttpResponse{};
    while (!parser.is_done()) {
        boost::system::error_code ec;
        // put returns how many bytes it used; bytes of a later reply stay in buffer. An empty
        // buffer skips put and goes straight to asking for more.
        size_t used = buffer.empty() ? 0 : parser.put(boost::asio::buffer(buffer), ec);
        reply.raw.append(buffer, 0, used);
        buffer.erase(0, used);
        // need_more only means the parser wants more bytes; any other error is a malformed reply.
        if (ec && ec != bh::error::need_more) return "malformed reply (" + ec.message() + "): " + excerpt(reply.raw + buffer);
        // Loops at once while put makes clean progress. Otherwise, including after need_more, more
        // bytes are fetched.
        if (parser.is_done() || (used > 0 && !ec)) continue;
        std::string why;
        if (more(why)) continue;
        // A body with no length framing ends at close, and put_eof completes it. checkReply then
        // still rejects the missing Content-Length on a reply that has a body.
        if (why == closedText && parser.is_header_done() && parser.need_eof()) {
            parser.put_eof(ec);
            if (!ec) break;
        }
        // Tells apart three cases: nothing received, a body cut off, and a head cut off.
        if (reply.raw.empty() && buffer.empty()) return why;
        if (parser.is_header_done()) return why + " inside a body";
        return why + " after a partial head: " + excerpt(reply.raw + buffer);
    }
    const auto& message = parser.get();
    // Beast gives HTTP/1.0 as 10; every other version is reported as HTTP/1.1.
    reply.version = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    reply.status = static_cast<int>(message.result_int());
    // Copied in arrival order with names as sent, so header() finds the first of duplicates.
    for (const auto& field : message) reply.headers.emplace_back(field.name_string(), field.value());
    reply.body = message.body();
    // The server-specific rules are checked only after Beast has accepted the bytes.
    return checkReply(reply, message.reason(), head);
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (n.size() == name.size() && ::strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
    }
    return "<none>";
}

bool HttpResponse::has(std::string_view name) const { return header(name) != "<none>"; }

// The socket is made here and connected later by connect().
HttpClient::HttpClient(int timeoutMs) : timeoutMs_(timeoutMs) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

HttpClient::~HttpClient() {
    if (fd_ >= 0) ::close(fd_);
}

// Leaves the source with fd_ at -1, so its destructor closes nothing.
HttpClient::HttpClient(HttpClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      timeoutMs_(other.timeoutMs_),
      deadline_(other.deadline_),
      buffer_(std::move(other.buffer_)) {}

bool HttpClient::connect(int port) {
    // Makes a new socket after an earlier failure, because a failed connect closes the old one.
    if (fd_ < 0) fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    ::close(fd_);
    fd_ = -1;
    return false;
}

bool HttpClient::send(std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes sending to a closed peer return an error instead of raising SIGPIPE
        // in the test process.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Recomputes the wait from deadline_ on each pass, so retrying after EINTR never extends the
// deadline.
bool HttpClient::fill(std::string& why) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            why = "no reply within " + std::to_string(timeoutMs_) + " ms";
            return false;
        }
        char buf[16384];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            buffer_.append(buf, static_cast<size_t>(n));
            return true;
        }
        why = n == 0 ? closedText : "receive failed: " + std::string(std::strerror(errno));
        return false;
    }
}

std::string HttpClient::readReply(HttpResponse& reply, bool head) {
    startWait(timeoutMs_);
    // The parser consumes buffer_ directly; bytes after this reply stay there for the next call.
    return readOne(buffer_, head, reply, [this](std::string& why) { return fill(why); });
}

std::string HttpClient::expectClose() {
    startWait(timeoutMs_);
    std::string why;
    while (fill(why)) {
    }
    // Only an orderly close or a receive error counts as closed; a time-out returns its own text.
    if (why != closedText && !why.starts_with("receive failed")) return why;
    if (!buffer_.empty()) return "bytes after the last reply: " + excerpt(buffer_);
    return "";
}

bool HttpClient::readFor(int ms) {
    startWait(ms);
    std::string why;
    while (fill(why)) {
    }
    // True only if the wait expired with the connection still open.
    return why.starts_with("no reply");
}

bool HttpClient::readToEnd(std::string& out) {
    startWait(timeoutMs_);
    std::string why;
    while (fill(why)) {
    }
    // Hands over every buffered byte, including any left by earlier readReply calls, even when the
    // wait ended by time-out.
    out += buffer_;
    buffer_.clear();
    return why == closedText;
}

void HttpClient::abort(bool reset) {
    if (fd_ < 0) return;
    if (reset) {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd_);
    fd_ = -1;
}

void HttpClient::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// Example: heads {true} marks only the first reply as answering HEAD; replies past the end of
// heads are read as having bodies.
std::vector<HttpResponse> parseResponses(std::string_view raw, std::vector<bool> heads) {
    std::vector<HttpResponse> out;
    std::string rest(raw);
    // The text is all there is: its end reads as the peer closing.
    auto end = [](std::string& why) {
        why = closedText;
        return false;
    };
    while (!rest.empty()) {
        HttpResponse reply;
        // Stops at the first failure, so a cut-off last reply is left out of the result.
        if (!readOne(rest, out.size() < heads.size() && heads[out.size()], reply, end).empty()) break;
        out.push_back(std::move(reply));
    }
    return out;
}

HttpClient connectToService(int timeoutMs) {
    auto start = Clock::now();
    HttpClient client(timeoutMs);
    // Retries every 10 ms while the service may not be listening yet; each failed connect has
    // closed the socket, so the next try starts on a new one.
    while (!client.connect()) {
        if (Clock::now() - start > std::chrono::milliseconds(timeoutMs)) {
            throw std::runtime_error("cannot connect to the service");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return client;
}

std::string exchangeOn(HttpClient& client, std::string_view raw) {
    client.send(raw);
    std::string got;
    // Reads until close or time-out; on a time-out, whatever arrived is returned.
    client.readToEnd(got);
    return got;
}

std::string exchange(std::string_view raw, int timeoutMs) {
    HttpClient client = connectToService(timeoutMs);
    return exchangeOn(client, raw);
}

HttpResponse request(std::string_view method, std::string_view target, const std::vector<std::string>& headerLines) {
    // Connection: close makes the service end the exchange after one reply, which exchange waits
    // for.
    std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:19170\r\n";
    for (const auto& h : headerLines) raw += h + "\r\n";
    raw += "Connection: close\r\n\r\n";
    // A HEAD reply is parsed with its body skipped. If no whole reply came back, a default reply
    // with status 0 is returned.
    auto responses = parseResponses(exchange(raw), {method == "HEAD"});
    if (responses.empty()) return HttpResponse{};
    return responses.front();
}
