#pragma once
// The HTTP/1.1 server's plain records: what a handler sees and what it fills in.
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;    // as sent: "GET", "HEAD", "POST", ...
    std::string path;      // percent-decoded path of the request target
    std::string rawQuery;  // the target's query as sent, without the "?"
    std::vector<Header> headers;  // in the order received
};

struct Reply {
    int status = 0;  // 0 until a handler sets one; sent as 200
    std::vector<Header> headers;
    std::string body;
};

// The first value of header `name` (any letter case), or empty text when there is none.
std::string_view headerValue(const Request& req, std::string_view name);
// Sets header `name` on the reply, replacing every value it had.
void setHeader(Reply& res, std::string_view name, std::string_view value);
// The first value of header `name` on the reply, or empty text.
std::string_view replyHeader(const Reply& res, std::string_view name);

// Sends the browser to `target` with `status` (301, 307, ...): "Location", and for GET and HEAD
// an HTML content type, for GET a one-line link as the body.
void redirect(Reply& res, const Request& req, std::string_view target, int status);

using Handler = void (*)(Reply& res, const Request& req);

struct Route {
    std::string_view path;
    Handler handler;
};

// Exact-path routes; the row for "/" catches every path no other row names.
using RouteTable = std::vector<Route>;

// Listens on "HOST:PORT" and serves until listening or accepting fails; returns that error.
Error listenAndServe(std::string_view address, const RouteTable& routes);

}  // namespace http
