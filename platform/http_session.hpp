#pragma once
// One connection's requests, served one after another over a synchronous Beast stream: the
// socket in the server, an in-memory stream in tests. A stream whose read would wait may say so
// (would_block); the session then keeps what it has read until there are bytes again.
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/http.h"
#include "platform/http_reply.h"
#include "platform/http_route.h"
#include "platform/log.h"

namespace http {

// The largest request header block read before the request is refused with 431.
inline constexpr std::uint32_t requestHeaderLimit = 1 << 20;

// Fills a request record from Beast's parser and throws the body away as it arrives, so no
// body is ever held whole. The record's strings keep their capacity from request to request.
struct RequestReader final : boost::beast::http::basic_parser<true> {
    using field = boost::beast::http::field;
    using string_view = boost::beast::string_view;
    using error_code = boost::system::error_code;

    Request& req;
    int version = 11;
    bool head = false;
    bool expectContinue = false;
    bool headerDone = false;
    bool sawContentLength = false;
    bool sawTransferEncoding = false;
    bool sawHost = false;
    size_t fieldCount = 0;

    explicit RequestReader(Request& request) : req(request) {
        header_limit(requestHeaderLimit);
        body_limit(boost::none);
    }

    void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                         int requestVersion, error_code& ec) override {
        version = requestVersion;
        req.method.assign(method.data(), method.size());
        head = req.method == "HEAD";
        if (!parseTarget(std::string_view(target.data(), target.size()), req)) {
            ec = boost::beast::http::error::bad_target;
        }
    }

    void on_response_impl(int, string_view, int, error_code&) override {}

    void on_field_impl(field name, string_view nameText, string_view value, error_code&) override {
        if (headerDone) return;  // a trailer of a chunked body
        if (fieldCount == req.headers.size()) req.headers.emplace_back();
        Header& h = req.headers[fieldCount++];
        h.name.assign(nameText.data(), nameText.size());
        h.value.assign(value.data(), value.size());
        switch (name) {
            case field::content_length: sawContentLength = true; break;
            case field::transfer_encoding: sawTransferEncoding = true; break;
            case field::host: sawHost = true; break;
            case field::expect:
                expectContinue = boost::beast::iequals(value, "100-continue");
                break;
            default: break;
        }
    }

    void on_header_impl(error_code& ec) override {
        req.headers.resize(fieldCount);
        headerDone = true;
        // Framing the server cannot be sure of could smuggle a second request past it.
        bool unsureFraming = sawTransferEncoding && (sawContentLength || !chunked());
        if (unsureFraming || (version >= 11 && !sawHost)) ec = boost::beast::http::error::bad_value;
    }

    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
        return body.size();
    }
    void on_finish_impl(error_code&) override {}
};

// The status that answers a request that could not be read, or 0 when the peer just went away.
inline int readFailureStatus(const boost::system::error_code& ec) {
    namespace bh = boost::beast::http;
    if (ec.category() != bh::make_error_code(bh::error::end_of_stream).category()) return 0;
    if (ec == bh::error::end_of_stream || ec == bh::error::partial_message) return 0;
    if (ec == bh::error::header_limit || ec == bh::error::buffer_overflow) return 431;
    return 400;
}

template <class Stream>
bool sendReply(Stream& stream, std::string& head, const Reply& res, ReplyMode mode) {
    std::string_view body = renderReply(head, res, mode);
    std::array<boost::asio::const_buffer, 2> parts = {boost::asio::buffer(head),
                                                      boost::asio::buffer(body.data(), body.size())};
    boost::system::error_code ec;
    boost::asio::write(stream, parts, ec);
    return !ec;
}

// What one connection carries from one read to the next: the bytes not parsed yet, and the
// request under way with its reader. Requests of a connection reuse the records' capacity.
struct Session {
    boost::beast::flat_buffer buffer;
    Request req;
    Reply res;
    std::string head;
    std::optional<RequestReader> reader;  // none between requests
    bool interimSent = false;
};

// Why serving stopped: the stream has no bytes for now (a read would wait), or the connection
// must close.
enum class SessionStop { needBytes, close };

// True when the stream has no bytes for now: the work so far stays in the session.
inline bool mustWait(const boost::system::error_code& ec) {
    return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

// Reads the rest of the request: an interim 100 first, once, when the client waits for one.
template <class Stream>
void readBody(Stream& stream, Session& s, boost::system::error_code& ec) {
    RequestReader& reader = *s.reader;
    if (reader.expectContinue && reader.version >= 11 && !s.interimSent) {
        static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
        boost::asio::write(stream, boost::asio::buffer(interim.data(), interim.size()), ec);
        if (ec) return;
        s.interimSent = true;
    }
    boost::beast::http::read(stream, s.buffer, reader, ec);
}

// Reads the request under way until it is whole; `ec` says why not.
template <class Stream>
void readRequest(Stream& stream, Session& s, boost::system::error_code& ec) {
    if (!s.reader) {
        s.reader.emplace(s.req);
        s.interimSent = false;
    }
    RequestReader& reader = *s.reader;
    if (!reader.is_header_done()) boost::beast::http::read_header(stream, s.buffer, reader, ec);
    if (!ec && !reader.is_done()) readBody(stream, s, ec);
}

// The server's diagnostic for a connection that failed with `fault`; written even when memory
// has run out.
inline void logServingPanic(std::string_view peer, std::string_view fault) noexcept {
    logConcatenated({"http: panic serving ", peer, ": ", fault});
}

// Runs the route and reports a handler that throws, or sets an impossible status, as the
// server's diagnostic; false then, and the connection must close without a reply.
inline bool runRoute(const RouteTable& routes, const Request& req, Reply& res,
                     std::string_view peer) {
    try {
        serveRoute(routes, req, res);
    } catch (...) {
        logServingPanic(peer, exceptionText());
        return false;
    }
    if (res.status == 0 || validStatus(res.status)) return true;
    logServingPanic(peer, "invalid status code " + std::to_string(res.status));
    return false;
}

// The status line, a bare reason as the body: the answer to a request that could not be read.
template <class Stream>
void sendRefusal(Stream& stream, Session& s, int status) {
    sendReply(stream, s.head, statusReply(status), ReplyMode{s.reader->version, s.reader->head, false});
}

// True when the stream's last read took all it had then (a stream that cannot tell: true).
template <class Stream>
bool tookAll(const Stream& stream) {
    if constexpr (requires { stream.tookAll; }) {
        return stream.tookAll;
    } else {
        return true;
    }
}

// Serves the requests that `stream` has bytes for, one after another, until it has none for now
// or the connection must close; the caller closes the stream then. After a reply with nothing
// read beyond it, when the last read took all the stream had, stops for bytes without trying
// to read again: the next request is seldom there yet.
template <class Stream>
SessionStop serveReady(Stream& stream, Session& s, const RouteTable& routes, std::string_view peer) {
    for (;;) {
        boost::system::error_code ec;
        readRequest(stream, s, ec);
        if (mustWait(ec)) return SessionStop::needBytes;
        if (ec) {
            if (int status = readFailureStatus(ec)) sendRefusal(stream, s, status);
            return SessionStop::close;
        }

        RequestReader& reader = *s.reader;
        s.res.status = 0;
        s.res.headers.clear();
        s.res.body.clear();
        if (!runRoute(routes, s.req, s.res, peer)) return SessionStop::close;
        bool keepAlive = reader.keep_alive();
        ReplyMode mode{reader.version, reader.head, keepAlive};
        s.reader.reset();
        if (!sendReply(stream, s.head, s.res, mode) || !keepAlive) return SessionStop::close;
        if (s.buffer.size() == 0 && tookAll(stream)) return SessionStop::needBytes;
    }
}

// Serves requests from `stream`, whose reads wait for bytes, until the peer goes away or the
// connection must close; the caller closes the stream afterwards.
template <class Stream>
void serveConnection(Stream& stream, const RouteTable& routes, std::string_view peer) {
    Session s;
    while (serveReady(stream, s, routes, peer) == SessionStop::needBytes) {
    }
}

}  // namespace http
