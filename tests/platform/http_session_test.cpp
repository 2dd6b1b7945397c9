/*
 * Runs http::serveConnection and http::serveReady over in-memory streams and compares the bytes
 * written back with exact expected replies. The replies cover routing to table rows, clean-path
 * redirects, keep-alive, body framing, errors, interim replies and the Date header. exchange feeds
 * a whole input and then end of stream to a Beast test stream and returns what the client side
 * received. Output goes through maskDates before it is compared with text holding "Date: D", so
 * the varying date never breaks a match. GeneratedStream makes a huge request body as it is read,
 * so memory growth can be measured.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <cstring>
#include <ctime>
#include <regex>
#include <stdexcept>
#include <thread>

#include "platform/http_session.hpp"
#include "tests/support/reply_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/pausing_stream.hpp"

namespace {

// Passed to every session as the peer's name; it reappears in the panic log lines checked below.
constexpr std::string_view peer = "192.0.2.7:40000";

// The "/" row also catches every path that has no exact row of its own.
void rootHandler(http::Reply& res, const http::Request&) { res.body = "up & running"; }

// Echoes the method, decoded path, undecoded query and Host value, so tests can see how the
// request was parsed. Its explicit Content-Type keeps the sniffed type out of these replies.
void echoHandler(http::Reply& res, const http::Request& req) {
    http::setHeader(res, "Content-Type", "text/plain");
    res.body = req.method + " " + req.path + " ?" + req.rawQuery + " host=" +
               std::string(http::headerValue(req, "host"));
}

// Used to show that an exception from a handler closes the connection without any reply.
void throwingHandler(http::Reply&, const http::Request&) { throw std::runtime_error("handler failed"); }
void emptyHandler(http::Reply&, const http::Request&) {}
void binaryHandler(http::Reply& res, const http::Request&) { res.body = std::string("\x00\x01\x02", 3); }
// A status outside the valid range is handled like a thrown exception (see the panic log test).
void badStatusHandler(http::Reply& res, const http::Request&) { res.status = 42; }

// Tries to inject a header through CR LF and to override the framing. The test below shows that
// the line break becomes spaces, the server's own Content-Length of 2 wins, and the connection
// stays open.
void framingHandler(http::Reply& res, const http::Request&) {
    http::setHeader(res, "X-Note", "a\r\nSet-Cookie: x=1");
    http::setHeader(res, "Content-Length", "999");
    http::setHeader(res, "Connection", "close");
    res.status = 202;
    res.body = "ok";
}

// A request reaches a row only when its decoded path equals the key exactly.
const http::RouteTable routes = {
    {"/", rootHandler},         {"/echo", echoHandler},     {"/boom", throwingHandler},
    {"/empty", emptyHandler},   {"/binary", binaryHandler}, {"/status", badStatusHandler},
    {"/framing", framingHandler},
};

// Feeds `input` to one connection, then the end of the stream; answers all the server wrote.
std::string exchange(std::string_view input) {
    // Runs synchronously: the session reads the whole input, then end of stream, and returns.
    boost::asio::io_context ioc;
    boost::beast::test::stream server(ioc), client(ioc);
    server.connect(client);
    server.append(input);
    // Without this the session would wait for more bytes after the last request instead of
    // returning.
    server.close_remote();
    http::serveConnection(server, routes, peer);
    return std::string(client.str());
}

// Each request carries Host, which HTTP/1.1 requires (its absence draws a 400 below).
std::string get(std::string_view target, std::string_view method = "GET") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n\r\n";
}

// Header order matches what the server emits: Content-Type, Date, Content-Length. The default type
// is the one sniffed for plain text.
std::string ok(std::string_view body, std::string_view type = "text/plain; charset=utf-8") {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\nDate: D\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

const std::string upReply = ok("up & running");

size_t countReplies(std::string_view out) {
    size_t n = 0;
    // Counts each status line by its prefix and moves past the 7 matched characters before
    // searching again.
    for (size_t at = 0; (at = out.find("HTTP/1.", at)) != std::string_view::npos; at += 7) ++n;
    return n;
}

// A trailing slash, a different case, a deeper path and a name inside the query all miss the
// "/echo" row. The method does not take part in routing.
TEST(HttpSession, RootAndUnmatchedPathsReachTheCatchAllRow) {
    for (std::string_view target : {"/", "/missing", "/echo/", "/Echo", "/echo/below", "/x?echo"}) {
        EXPECT_EQ(maskDates(exchange(get(target))), upReply) << target;
    }
    EXPECT_EQ(maskDates(exchange(get("/", "POST"))), upReply);
}

// The path is percent-decoded before matching, so "/%65cho" reaches "/echo", while the raw query
// stays encoded. An absolute-form target keeps only its path and query, and the host still comes
// from the Host header. An HTTP/1.0 request without Host gets an empty host.
TEST(HttpSession, ExactDecodedPathReachesItsRowForEveryMethod) {
    struct Case {
        std::string request;
        std::string body;
    };
    const Case cases[] = {
        {get("/echo"), "GET /echo ? host=h"},
        {get("/echo?a=1&b=%20+x"), "GET /echo ?a=1&b=%20+x host=h"},
        {get("/%65cho?"), "GET /echo ? host=h"},
        {get("/echo", "DELETE"), "DELETE /echo ? host=h"},
        {get("/echo", "BREW"), "BREW /echo ? host=h"},
        {get("http://other:8080/echo?q=1"), "GET /echo ?q=1 host=h"},
        {"GET /echo HTTP/1.0\r\n\r\n", "GET /echo ? host="},
    };
    for (const Case& c : cases) {
        std::string out = maskDates(exchange(c.request));
        EXPECT_NE(out.find("\r\n\r\n" + c.body), std::string::npos) << c.request << out;
        // Also requires that the echoed body is the last thing in the output, with nothing after
        // it.
        EXPECT_EQ(out.rfind("\r\n\r\n") + 4 + c.body.size(), out.size()) << out;
    }
}

// The HEAD reply keeps the GET reply's Content-Length. For "/echo" it is 19, the length of "HEAD
// /echo ? host=h" that the handler would have written.
TEST(HttpSession, HeadGetsTheHeadersOfGetWithoutTheBody) {
    std::string getReply = maskDates(exchange(get("/")));
    std::string headReply = maskDates(exchange(get("/", "HEAD")));
    EXPECT_EQ(headReply, getReply.substr(0, getReply.size() - std::strlen("up & running")));
    EXPECT_EQ(maskDates(exchange(get("/echo", "HEAD"))),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 19\r\n\r\n");
}

// A NUL byte makes the body sniff as binary. An empty body gets no Content-Type at all, only
// Content-Length 0.
TEST(HttpSession, BodyTypeIsSniffedAndAnEmptyReplyHasNone) {
    EXPECT_EQ(maskDates(exchange(get("/binary"))), ok(std::string("\x00\x01\x02", 3), "application/octet-stream"));
    EXPECT_EQ(maskDates(exchange(get("/empty"))), "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpSession, FramingAndLineBreaksFromAHandlerCannotBreakTheReply) {
    EXPECT_EQ(maskDates(exchange(get("/framing") + get("/"))),
              "HTTP/1.1 202 Accepted\r\nX-Note: a  Set-Cookie: x=1\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nDate: D\r\nContent-Length: 2\r\n\r\nok" +
                  upReply);
}

// `href` is the location as it stands in the body's markup, when that differs.
std::string movedReply(std::string_view location, std::string_view method, std::string_view href = {}) {
    std::string body;
    std::string head = "HTTP/1.1 301 Moved Permanently\r\nLocation: " + std::string(location) + "\r\n";
    if (method == "GET") {
        body = "<a href=\"" + std::string(href.empty() ? location : href) + "\">Moved Permanently</a>.\n\n";
        return head + "Content-Type: text/html; charset=utf-8\r\nDate: D\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    if (method == "HEAD") return head + "Content-Type: text/html; charset=utf-8\r\nDate: D\r\n\r\n";
    return head + "Date: D\r\nContent-Length: 0\r\n\r\n";
}

// Duplicate slashes and dot segments are removed, and ".." cannot climb above the root.
// Percent-encoded dots and slashes count once decoded: "/%2E%2E/x" decodes to "/../x" and moves to
// "/x". The query is kept as sent, a bare trailing "?" is dropped, and an absolute target with no
// path moves to "/".
TEST(HttpSession, PathNotInCleanFormIsMovedToItsCleanForm) {
    struct Case {
        std::string_view target;
        std::string_view location;
        std::string_view href = {};
    };
    const Case cases[] = {
        {"//x", "/x"},
        {"/a/../b", "/b"},
        {"/./x", "/x"},
        {"/a//b", "/a/b"},
        {"/a/.", "/a"},
        {"/a/./", "/a/"},
        {"/a/b/../", "/a/"},
        {"/..", "/"},
        {"/../../x/", "/x/"},
        {"//echo?a=1&b", "/echo?a=1&b", "/echo?a=1&amp;b"},
        {"//x?", "/x"},
        {"/%2E%2E/x", "/x"},
        {"/a%2F%2Fb", "/a/b"},
        {"//x%20y/~!$&'()*+,;=:@", "/x%20y/~!$&'()*+,;=:@", "/x%20y/~!$&amp;&#39;()*+,;=:@"},
        {"http://h", "/"},
    };
    for (const Case& c : cases) {
        for (std::string_view method : {"GET", "HEAD", "POST"}) {
            EXPECT_EQ(maskDates(exchange(get(c.target, method))), movedReply(c.location, method, c.href))
                << method << " " << c.target;
        }
    }
}

// Encoded CR LF, quote and angle brackets stay percent-encoded in Location, so they can neither
// start a header nor break the markup. A raw query goes into Location unchanged, but it is escaped
// as HTML inside href.
TEST(HttpSession, MovedLocationCannotCarryHeadersOrMarkup) {
    EXPECT_EQ(maskDates(exchange(get("//a%0D%0ASet-Cookie:%20x=1"))),
              movedReply("/a%0D%0ASet-Cookie:%20x=1", "GET"));
    EXPECT_EQ(maskDates(exchange(get("//%22%3E%3Cscript%3E%00%C3%A9%25"))),
              movedReply("/%22%3E%3Cscript%3E%00%C3%A9%25", "GET"));
    std::string out = exchange(get("//x?%22><b>"));
    EXPECT_NE(out.find("\r\nLocation: /x?%22><b>\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("<a href=\"/x?%22&gt;&lt;b&gt;\">"), std::string::npos) << out;
}

// Each body must be consumed in full for the next request to parse. This includes chunk extensions
// and a trailer. Lengths: "POST /echo ? host=h" is 19, "PUT /echo ? host=h" is 18 and "GET /echo
// ?last host=h" is 22.
TEST(HttpSession, KeepAliveServesRequestsWithBodiesInTurn) {
    std::string input = get("/") +
                        "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world" +
                        "PUT /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer-Field: x\r\n\r\n" +
                        get("/echo?last");
    std::string replyHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\n";
    EXPECT_EQ(maskDates(exchange(input)),
              upReply + replyHead + "Content-Length: 19\r\n\r\nPOST /echo ? host=h" + replyHead +
                  "Content-Length: 18\r\n\r\nPUT /echo ? host=h" + replyHead +
                  "Content-Length: 22\r\n\r\nGET /echo ?last host=h");
}

// A request whose body is made as it is read, so no copy of it exists in the test either.
struct GeneratedStream {
    // Either literal text, or, when filler is nonzero, that many 'z' bytes that are never stored.
    struct Segment {
        std::string text;
        uint64_t filler = 0;
    };
    std::vector<Segment> segments;
    // Index of the segment being read and the position inside it; together they let reads resume
    // across calls.
    size_t segment = 0;
    uint64_t offset = 0;
    std::string output;

    // Skips segments that are used up and reports eof after the last one. It fills only the first
    // buffer of the sequence, and never with bytes from more than one segment.
    template <class Buffers>
    size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        while (segment < segments.size() && offset == length(segments[segment])) {
            ++segment;
            offset = 0;
        }
        if (segment == segments.size()) {
            ec = boost::asio::error::eof;
            return 0;
        }
        boost::asio::mutable_buffer into = *boost::asio::buffer_sequence_begin(buffers);
        const Segment& p = segments[segment];
        size_t n = static_cast<size_t>(std::min<uint64_t>(into.size(), length(p) - offset));
        if (p.filler) {
            // Filler is written straight into the caller's buffer, so the 128 MiB body never
            // exists as one string.
            std::memset(into.data(), 'z', n);
        } else {
            std::memcpy(into.data(), p.text.data() + offset, n);
        }
        offset += n;
        return n;
    }

    // Accepts every buffer in full and appends it to output, which collects the replies for
    // checking.
    template <class Buffers>
    size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        size_t n = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::const_buffer b = *it;
            output.append(static_cast<const char*>(b.data()), b.size());
            n += b.size();
        }
        return n;
    }

    template <class Buffers>
    size_t read_some(const Buffers&);
    template <class Buffers>
    size_t write_some(const Buffers&);

    // A filler segment's length is its count, so its empty text is ignored.
    static uint64_t length(const Segment& p) { return p.filler ? p.filler : p.text.size(); }
};

// ru_maxrss is a peak, in KiB on Linux. The growth below is therefore the amount by which serving
// raised that peak.
long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One 128 MiB Content-Length body, then 128 chunks of hex 100000 (1048576 bytes, one MiB each),
// which is another 128 MiB. A peak growth under 32 MiB shows that neither body was held whole.
TEST(HttpSession, LargeBodiesPassThroughWithoutBeingHeld) {
    constexpr uint64_t mib = 1 << 20;
    GeneratedStream stream;
    stream.segments.push_back({"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(128 * mib) + "\r\n\r\n"});
    stream.segments.push_back({"", 128 * mib});
    stream.segments.push_back({"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"});
    for (int i = 0; i < 128; ++i) {
        stream.segments.push_back({"100000\r\n"});
        stream.segments.push_back({"", mib});
        stream.segments.push_back({"\r\n"});
    }
    stream.segments.push_back({"0\r\n\r\n" + get("/echo")});

    long before = peakResidentKiB();
    http::serveConnection(stream, routes, peer);
    long grownMiB = (peakResidentKiB() - before) / 1024;

    std::string replyHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\n";
    EXPECT_EQ(maskDates(stream.output), replyHead + "Content-Length: 19\r\n\r\nPOST /echo ? host=h" + upReply +
                                            replyHead + "Content-Length: 18\r\n\r\nGET /echo ? host=h");
    EXPECT_LT(grownMiB, 32);
}

// Each case has bad framing or a bad request line, target or header. Each gets exactly one 400
// with Connection: close, and the valid request after it gets no reply. The last check shows that
// a good request before a bad one is still answered first.
TEST(HttpSession, MalformedRequestsGet400AndTheConnectionCloses) {
    const std::string_view cases[] = {
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1 extra\r\nHost: h\r\n\r\n",
        "GET / HTTP/2.0\r\nHost: h\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nNo colon here\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
        "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
        "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: abc\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
        "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "GET / HTTP/1.1\r\n\r\n",
        "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n",
        "GET * HTTP/1.1\r\nHost: h\r\n\r\n",
        "GET http://h/#frag HTTP/1.1\r\nHost: h\r\n\r\n",
    };
    const std::string refusal =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nDate: D\r\n"
        "Content-Length: 15\r\nConnection: close\r\n\r\n400 Bad Request";
    for (std::string_view request : cases) {
        EXPECT_EQ(maskDates(exchange(std::string(request) + get("/"))), refusal) << request;
    }
    EXPECT_EQ(maskDates(exchange(get("/") + "GET / HTTP/1.1\r\n\r\n" + get("/"))), upReply + refusal);
}

// The first block exceeds 1<<20 bytes and gets a 431 that closes the connection (35 is the length
// of its body text). A 1000*1024 = 1024000-byte value stays under 1048576, so both requests are
// served.
TEST(HttpSession, HeaderBlockOverOneMebibyteGets431) {
    std::string big(1 << 20, 'v');
    std::string out = maskDates(exchange("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + big + "\r\n\r\n" + get("/")));
    EXPECT_EQ(out,
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Date: D\r\nContent-Length: 35\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");

    std::string large(1000 * 1024, 'v');
    EXPECT_EQ(maskDates(exchange("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + large + "\r\n\r\n" + get("/"))),
              upReply + upReply);
}

// HTTP/1.0 closes after its reply unless it asks for Keep-Alive, which is then echoed and served
// once. The second 1.0 request does not ask, so the connection closes. HTTP/1.1 persists unless it
// sends Connection: close.
TEST(HttpSession, ConnectionPersistsPerVersionAndConnectionHeader) {
    std::string up10 = "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: D\r\nContent-Length: 12\r\n";
    EXPECT_EQ(maskDates(exchange("GET / HTTP/1.0\r\n\r\n" + get("/"))), up10 + "\r\nup & running");
    EXPECT_EQ(maskDates(exchange("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\nGET / HTTP/1.0\r\n\r\n" + get("/"))),
              up10 + "Connection: keep-alive\r\n\r\nup & running" + up10 + "\r\nup & running");
    EXPECT_EQ(maskDates(exchange("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n" + get("/"))),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: D\r\nContent-Length: "
              "12\r\nConnection: close\r\n\r\nup & running");
    EXPECT_EQ(maskDates(exchange(get("/") + get("/") + get("/"))), upReply + upReply + upReply);
}

// The failing request gets no bytes at all, and the request after it is never read. A reply
// already written stays. Each failure logs one line naming the peer and the exception text.
TEST(HttpSession, ThrowingHandlerIsLoggedAndItsConnectionClosed) {
    LogCapture log;
    EXPECT_EQ(exchange(get("/boom") + get("/")), "");
    EXPECT_EQ(exchange(get("/status") + get("/")), "");
    EXPECT_EQ(maskDates(exchange(get("/") + get("/boom"))), upReply);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "http: panic serving 192.0.2.7:40000: handler failed",
                                  "http: panic serving 192.0.2.7:40000: invalid status code 42",
                                  "http: panic serving 192.0.2.7:40000: handler failed",
                              }));
}

// Ordinary, redirect, empty and 400 replies each carry a Date. It must parse back to a second
// between the two clock readings around the exchange.
TEST(HttpSession, EveryReplyCarriesTheCurrentDateInImfFixdate) {
    std::time_t before = std::time(nullptr);
    std::string out = exchange(get("/") + get("//x") + get("/empty") + "GET / HTTP/1.1\r\n\r\n");
    std::time_t after = std::time(nullptr);
    std::vector<std::string> dates = dateValues(out);
    ASSERT_EQ(dates.size(), 4u);
    std::regex fixdate(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
    for (const std::string& date : dates) {
        ASSERT_TRUE(std::regex_match(date, fixdate)) << date;
        std::tm parsed{};
        ASSERT_NE(::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed), nullptr);
        std::time_t when = ::timegm(&parsed);
        EXPECT_GE(when, before) << date;
        EXPECT_LE(when, after) << date;
    }
}

// Output is fixed for given epoch seconds, including a leap day. Setting TZ to another zone must
// not move it, so the conversion uses GMT, not local time.
TEST(HttpReply, DateIsImfFixdateInGmt) {
    EXPECT_EQ(http::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http::httpDate(1797230756), "Mon, 14 Dec 2026 06:45:56 GMT");
    EXPECT_EQ(http::httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    EXPECT_EQ(http::httpDate(1797230756), "Mon, 14 Dec 2026 06:45:56 GMT");
    unsetenv("TZ");
    tzset();
}

// NUL, other C0 bytes, DEL, CR and LF each become one space, and tab is kept. For example 'e', CR,
// LF gives "e" followed by two spaces, and the final 0x1f becomes the trailing space.
TEST(HttpReply, ControlBytesInAHeaderValueBecomeSpacesButTheTab) {
    http::Reply res;
    const char value[] = {'a', '\0', 'b', '\x10', 'c', '\x7f', 'd', '\t', 'e', '\r', '\n', 'f', '\x1f'};
    http::setHeader(res, "X-Note", std::string_view(value, sizeof value));
    std::string head;
    http::renderReply(head, res, http::ReplyMode{});
    EXPECT_NE(head.find("\r\nX-Note: a b c d\te  f \r\n"), std::string::npos) << head;
}

// UTF-8 text with CR, LF, tab and ESC stays text, while NUL or vertical tab makes it binary.
// Leading spaces before markup are skipped. A NUL at index 600 goes unseen, so only the bytes
// before it are examined.
TEST(HttpReply, SniffedTypeFollowsTheFirstBytes) {
    struct Case {
        std::string body;
        std::string_view type;
    };
    const Case cases[] = {
        {"Zovarov Dadaza detector service up & running...!", "text/plain; charset=utf-8"},
        {"caf\xc3\xa9\r\n\t\x1b[0m", "text/plain; charset=utf-8"},
        {std::string("a\0b", 3), "application/octet-stream"},
        {"ok\x0b", "application/octet-stream"},
        {"  <!DOCTYPE html><html></html>", "text/html; charset=utf-8"},
        {"<p>x</p>", "text/html; charset=utf-8"},
        {"<pre>x</pre>", "text/plain; charset=utf-8"},
        {"\x89PNG\r\n\x1a\n....", "image/png"},
        {"GIF89a..", "image/gif"},
        {std::string(600, 'a') + '\0', "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) EXPECT_EQ(http::sniffContentType(c.body), c.type) << c.body;
}

}  // namespace

// A client that waits for the interim reply before it sends its body, as curl does.
TEST(HttpSessionConcurrency, ExpectContinueGetsAnInterimReplyBeforeTheBody) {
    // The session runs on its own thread because it waits, blocked, for the body that the client
    // sends only after reading the interim reply.
    boost::asio::io_context ioc;
    boost::beast::test::stream server(ioc), client(ioc);
    server.connect(client);
    std::thread serving([&] { http::serveConnection(server, routes, peer); });

    std::string head = "POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
    boost::asio::write(client, boost::asio::buffer(head));
    std::string got;
    char buf[256];
    // The interim reply has no headers, so it ends at its first blank line.
    while (got.find("\r\n\r\n") == std::string::npos) {
        size_t n = client.read_some(boost::asio::buffer(buf));
        got.append(buf, n);
    }
    EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n");
    boost::asio::write(client, boost::asio::buffer(std::string("body") + get("/echo")));
    // Closing ends the stream, so serveConnection returns and the join below completes.
    client.close();
    serving.join();
    std::string replyHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\n";
    EXPECT_EQ(maskDates(client.str()),
              replyHead + "Content-Length: 19\r\n\r\nPOST /echo ? host=h" + replyHead +
                  "Content-Length: 18\r\n\r\nGET /echo ? host=h");
}

// A connection whose reads keep finding no bytes, one byte at a time in between: the session
// stops for bytes each time and picks up where it stopped, with the same replies as in one go,
// one interim reply included.
TEST(HttpSession, ReadsThatFindNoBytesPickUpWhereTheyStopped) {
    // Six replies are expected: two echoes, the interim 100, the chunked POST, "/" and a 400 for
    // the final request, which lacks Host.
    std::string input = get("/echo") + "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello" +
                        "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        "3\r\nabc\r\n0\r\n\r\n" + get("/") + "GET / HTTP/1.1\r\n\r\n";
    boost::asio::io_context ioc;
    boost::beast::test::stream server(ioc), client(ioc);
    server.connect(client);
    server.append(input);
    // Each read yields at most one byte, and the pausing wrapper finds no bytes between them.
    server.read_size(1);
    server.close_remote();
    PausingStream<boost::beast::test::stream> pausing{server};
    http::Session session;
    int stops = 0;
    while (http::serveReady(pausing, session, routes, peer) == http::SessionStop::needBytes) ++stops;
    // More stops than input bytes shows that every byte was preceded by a read that found nothing.
    EXPECT_GT(stops, static_cast<int>(input.size()));
    std::string out = maskDates(client.str());
    // Reading in small steps must produce the same bytes as one uninterrupted exchange.
    EXPECT_EQ(out, maskDates(exchange(input)));
    EXPECT_EQ(countReplies(out), 6u) << out;  // the interim reply among them
}

// The first request has no body and the second is HTTP/1.0, so neither earns a 100 Continue. Only
// the two final replies appear.
TEST(HttpSession, NoInterimReplyWithoutABodyOrBeforeHttp11) {
    std::string out = maskDates(exchange("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n\r\n" +
                                         std::string("POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nx")));
    EXPECT_EQ(out.find("100 Continue"), std::string::npos) << out;
    EXPECT_EQ(countReplies(out), 2u);
}
