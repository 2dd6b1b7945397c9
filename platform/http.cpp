#include <strings.h>

#include "platform/http.h"
#include "platform/html.h"

namespace http {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        default: return "";
    }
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
    if (get) {
        res.body = "<a href=\"" + htmlEscape(target) + "\">" + reasonPhrase(status) + "</a>.\n\n";
    }
}

}  // namespace http
