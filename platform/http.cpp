/*
 * Reads and sets headers on requests and replies by name in any letter case, and fills in a reply
 * as a redirect. Each lookup scans in order and returns the first match. setHeader removes every
 * header of that name before appending, so the name is left once, at the end of the list.
 */
#include "platform/http.h"

#include <strings.h>

#include "platform/html.h"
#include "platform/http_reply.h"

namespace http {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string_view headerValue(const Request& req, std::string_view name) {
    for (const Header& h : req.headers) {
        if (sameName(h.name, name)) return h.value;
    }
    return {};
}

std::string_view replyHeader(const Reply& res, std::string_view name) {
    for (const Header& h : res.headers) {
        if (sameName(h.name, name)) return h.value;
    }
    return {};
}

void setHeader(Reply& res, std::string_view name, std::string_view value) {
    std::erase_if(res.headers, [&](const Header& h) { return sameName(h.name, name); });
    res.headers.push_back(Header{std::string(name), std::string(value)});
}

void redirect(Reply& res, const Request& req, std::string_view target, int status) {
    setHeader(res, "Location", target);
    bool get = req.method == "GET";
    if (get || req.method == "HEAD") {
        setHeader(res, "Content-Type", "text/html; charset=utf-8");
    }
    res.status = status;
    // HEAD gets the content type but no body; the target is HTML-escaped because it sits inside an
    // attribute.
    if (get) {
        res.body = "<a href=\"" + htmlEscape(target) + "\">";
        res.body += reasonPhrase(status);
        res.body += "</a>.\n\n";
    }
}

}  // namespace http
