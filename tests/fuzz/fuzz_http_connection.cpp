// A whole HTTP connection fed raw bytes, through the code that serves a real socket, over an
// in-memory stream. The first byte sets how many bytes each read gets, and whether every other
// read finds none, as on a socket whose peer is slow to send. What the server writes
// must be a run of well-formed replies: one for each request it read (any interim 100 aside),
// and at most one refusal after them.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/http_session.hpp"
#include "platform/quote.h"
#include "platform/query.h"
#include "service/app_check_route.h"
#include "service/default_route.h"
#include "tests/fuzz/support/fuzz_support.h"
#include "tests/support/pausing_stream.hpp"

namespace {

namespace bh = boost::beast::http;

// Hands back what the request carried, a header value from the query among it.
void echoHandler(http::Reply& res, const http::Request& req) {
    std::vector<QueryPair> query = parseQuery(req.rawQuery);
    res.body = req.method + " " + req.path + "\n";
    for (const QueryPair& p : query) res.body += p.key + "=" + p.value + "\n";
    for (const http::Header& h : req.headers) res.body += h.name + ": " + h.value + "\n";
    http::setHeader(res, "X-Echo", queryValue(query, "h"));
    http::setHeader(res, queryValue(query, "type").empty() ? "X-Type" : "Content-Type",
                    queryValue(query, "type"));
}

void redirectHandler(http::Reply& res, const http::Request& req) {
    http::redirect(res, req, queryValue(parseQuery(req.rawQuery), "to"), 307);
}

void noContentHandler(http::Reply& res, const http::Request&) {
    res.status = 204;
    res.body = "dropped";
}

const http::RouteTable routes = {
    {"/", defaultHandler},         {"/app_check", appCheckHandler}, {"/echo", echoHandler},
    {"/redirect", redirectHandler}, {"/none", noContentHandler},
};

// Whether each reply the server owes answers a HEAD request, found by reading the requests
// apart from the server with the server's own reader.
std::vector<bool> owedReplies(std::string_view input, size_t readSize) {
    boost::asio::io_context ioc;
    boost::beast::test::stream stream(ioc);
    stream.append(input);
    stream.read_size(readSize);
    stream.close_remote();
    boost::beast::flat_buffer buffer;
    http::Request req;
    std::vector<bool> heads;
    for (;;) {
        http::RequestReader reader(req);
        boost::system::error_code ec;
        bh::read_header(stream, buffer, reader, ec);
        if (!ec && !reader.is_done()) bh::read(stream, buffer, reader, ec);
        if (ec) {
            if (http::readFailureStatus(ec)) heads.push_back(reader.head);
            return heads;
        }
        heads.push_back(reader.head);
        if (!reader.keep_alive()) return heads;
    }
}

// Reads one reply off the front of `out`; false when it is not a whole well-formed reply.
bool takeReply(std::string_view& out, bool head, unsigned& status) {
    bh::response_parser<bh::string_body> parser;
    parser.eager(true);
    parser.skip(head);
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    size_t used = parser.put(boost::asio::buffer(out.data(), out.size()), ec);
    if (ec || !parser.is_done()) return false;
    status = parser.get().result_int();
    const auto& reply = parser.get();
    bool framed = head || status < 200 || status == 204 || status == 304 ||
                  reply.find(bh::field::content_length) != reply.end();
    if (!framed || (status >= 200 && reply.find(bh::field::date) == reply.end())) return false;
    out.remove_prefix(used);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t readSize = data[0] < 128 ? 1 + data[0] % 16 : 4096;
    std::string_view input = bytesOf(data + 1, size - 1);

    boost::asio::io_context ioc;
    boost::beast::test::stream server(ioc), client(ioc);
    server.connect(client);
    server.append(input);
    server.read_size(readSize);
    server.close_remote();
    if (data[0] & 0x40) {
        PausingStream<boost::beast::test::stream> pausing{server};
        http::serveConnection(pausing, routes, "192.0.2.1:40000");
    } else {
        http::serveConnection(server, routes, "192.0.2.1:40000");
    }

    std::string written(client.str());
    std::string_view out = written;
    std::vector<bool> heads = owedReplies(input, readSize);
    size_t replies = 0;
    while (!out.empty()) {
        unsigned status = 0;
        bool ok = takeReply(out, replies < heads.size() && heads[replies], status);
        if (ok && status == 100) continue;
        if (!ok || replies == heads.size()) std::fprintf(stderr, "server wrote:\n%s\n", quoteText(written).c_str());
        fuzzCheck(ok, "malformed reply");
        fuzzCheck(replies < heads.size(), "more replies than requests");
        fuzzCheck(status >= 200, "interim reply other than 100");
        ++replies;
    }
    fuzzCheck(replies == heads.size(), "a request went unanswered");
    return 0;
}
