#pragma once
// A loopback HTTP client with deadlines that reads replies strictly: any byte out of place in a
// status line, a header or the body's framing is reported.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using SoakClock = std::chrono::steady_clock;

struct WireReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The value of header `name` (any case), or "<none>".
    std::string header(std::string_view name) const;
};

class WireConnection {
public:
    // Connects to the service; `ok()` tells whether it worked.
    explicit WireConnection(int timeoutMs = 5000);
    ~WireConnection();
    WireConnection(const WireConnection&) = delete;
    WireConnection& operator=(const WireConnection&) = delete;

    bool ok() const { return fd_ >= 0; }
    bool send(std::string_view data);
    // Reads one reply; empty text when it is well formed, else what is wrong with it.
    std::string readReply(WireReply& reply, bool head = false);
    // Waits for the service to close; empty text when it did with no byte more, else what came.
    std::string expectClose();
    // Reads whatever arrives within `ms`; false once the service has closed.
    bool readFor(int ms);
    // Closes at once; with `reset`, the peer sees a reset rather than an orderly end.
    void abort(bool reset);
    // Ends our side of the stream; the service reads the end of the request stream.
    void shutdownWrite();
    size_t buffered() const { return buffer_.size(); }

private:
    // Adds what arrives before the deadline; false on close, error or time-out (see `why`).
    bool fill(std::string& why);
    int fd_ = -1;
    SoakClock::time_point deadline_;
    int timeoutMs_;
    std::string buffer_;
};
