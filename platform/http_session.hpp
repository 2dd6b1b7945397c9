#pragma once
// One connection's requests, served one after another over a synchronous Beast stream: the
// socket in the server, an in-memory stream in tests.
#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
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

// Reads the rest of the request: an interim 100 first when the client waits for one.
template <class Stream>
void readBody(Stream& stream, boost::beast::flat_buffer& buffer, RequestReader& reader,
              boost::system::error_code& ec) {
    if (reader.expectContinue && reader.version >= 11) {
        static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
        boost::asio::write(stream, boost::asio::buffer(interim.data(), interim.size()), ec);
        if (ec) return;
    }
    boost::beast::http::read(stream, buffer, reader, ec);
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

// Serves requests from `stream` until the peer goes away or the connection must close; the
// caller closes the stream afterwards.
template <class Stream>
void serveConnection(Stream& stream, const RouteTable& routes, std::string_view peer) {
    boost::beast::flat_buffer buffer;
    Request req;
    Reply res;
    std::string head;
    for (;;) {
        RequestReader reader(req);
        boost::system::error_code ec;
        boost::beast::http::read_header(stream, buffer, reader, ec);
        if (!ec && !reader.is_done()) readBody(stream, buffer, reader, ec);
        if (ec) {
            if (int status = readFailureStatus(ec)) {
                Reply refusal;
                refusal.status = status;
                refusal.body = std::to_string(status) + " " +
                               std::string(boost::beast::http::obsolete_reason(
                                   boost::beast::http::int_to_status(static_cast<unsigned>(status))));
                sendReply(stream, head, refusal, ReplyMode{reader.version, reader.head, false});
            }
            return;
        }

        res.status = 0;
        res.headers.clear();
        res.body.clear();
        if (!runRoute(routes, req, res, peer)) return;
        bool keepAlive = reader.keep_alive();
        if (!sendReply(stream, head, res, ReplyMode{reader.version, reader.head, keepAlive})) return;
        if (!keepAlive) return;
    }
}

}  // namespace http
