#pragma once
// The tests' one HTTP/1.1 client for a real loopback socket: requests go out as raw bytes, and
// replies are read with Beast's response parser, then held to what every reply of this server
// has (a Date, and a body framed by Content-Length), so a byte out of place is reported.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr int servicePort = 19170;

struct HttpResponse {
    std::string version;  // "HTTP/1.1"
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;
    std::string raw;  // the reply's bytes as they came
    // The first value of header `name` (any case), or "<none>".
    std::string header(std::string_view name) const;
    bool has(std::string_view name) const;
};

class HttpClient {
public:
    // Makes the socket at once, so that connecting later needs no new descriptor. Each reply,
    // close or read to the end is waited for at most `timeoutMs`.
    explicit HttpClient(int timeoutMs = 15000);
    ~HttpClient();
    HttpClient(HttpClient&& other) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Connects to 127.0.0.1:`port`; after a failure the next call starts on a new socket.
    bool connect(int port = servicePort);
    int fd() const { return fd_; }
    bool send(std::string_view data);
    // Reads one reply; empty text when it is whole and well formed, else what is wrong with it.
    std::string readReply(HttpResponse& reply, bool head = false);
    // Waits for the peer to close; empty text when it did with no byte more, else what came.
    std::string expectClose();
    // Reads whatever arrives within `ms`; false once the peer has closed.
    bool readFor(int ms);
    // Every byte until the peer closes (true) or the time-out or an error (false).
    bool readToEnd(std::string& out);
    // Closes at once; with `reset`, the peer sees a reset rather than an orderly end.
    void abort(bool reset);
    // Ends our side of the stream; the peer reads the end of the request stream.
    void shutdownWrite();

private:
    // Adds what arrives before the deadline; false on close, error or time-out (see `why`).
    bool fill(std::string& why);
    void startWait(int ms) { deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

    int fd_ = -1;
    int timeoutMs_;
    std::chrono::steady_clock::time_point deadline_;
    std::string buffer_;
};

// Parses the replies in `raw` one after another, by the same rules as readReply, and stops at
// the first that is not whole and well formed; `heads` says which ones answer HEAD requests.
std::vector<HttpResponse> parseResponses(std::string_view raw, std::vector<bool> heads = {});

// Sends `raw` to the service on 127.0.0.1:19170, connecting as soon as it listens, and returns
// all bytes read until it closes the connection or `timeoutMs` passes.
std::string exchange(std::string_view raw, int timeoutMs = 15000);
// The two halves of exchange: a client connected to the service (tried until it listens, for up
// to `timeoutMs`), then `raw` sent on it and every byte read until the service closes or the
// client's time-out passes.
HttpClient connectToService(int timeoutMs = 15000);
std::string exchangeOn(HttpClient& client, std::string_view raw);
// One request with "Connection: close": METHOD TARGET, extra header lines (each "Name: value").
HttpResponse request(std::string_view method, std::string_view target,
                     const std::vector<std::string>& headerLines = {});
