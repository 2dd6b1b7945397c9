/*
 * Turns a request target into a percent-decoded path and a raw query, then picks the handler that
 * answers it. serveRoute first checks the path with isCleanPath. A path that fails is rebuilt by
 * cleanPath, re-escaped by escapePath, given back its query and answered with a 301 redirect.
 * Otherwise findHandler picks the exact row, else the "/" row; with neither the reply is 404.
 */
#include "platform/http_route.h"

#include <boost/url/decode_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

namespace http {

bool parseTarget(std::string_view target, Request& req) {
    if (!target.empty() && target.front() == '/') {
        // Origin form: the query is taken as sent; only the path's escapes must be well formed.
        size_t mark = target.find('?');
        std::string_view path = target.substr(0, mark);
        auto escaped = boost::urls::make_pct_string_view(path);
        if (!escaped) return false;
        req.path.clear();
        // Iterating the decoded view writes each escape as its byte, so "/a%20b" becomes "/a b".
        for (char c : **escaped) req.path += c;
        if (mark == std::string_view::npos) {
            req.rawQuery.clear();
        } else {
            req.rawQuery.assign(target.substr(mark + 1));
        }
        return true;
    }
    auto url = boost::urls::parse_absolute_uri(target);
    if (!url) return false;
    req.path = url->path();
    req.rawQuery.assign(url->encoded_query());
    return true;
}

bool isCleanPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    size_t start = 1;
    // Using <= lets a trailing slash yield a final empty segment, which is allowed: "/a/" passes,
    // while "//a" fails on its empty first segment.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        bool last = end == std::string_view::npos;
        std::string_view segment = path.substr(start, last ? std::string_view::npos : end - start);
        if (segment == "." || segment == "..") return false;
        if (segment.empty() && !last) return false;
        if (last) break;
        start = end + 1;
    }
    return true;
}

std::string cleanPath(std::string_view path) {
    std::string out = "/";
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // Cuts back to just after the previous slash: "/a/b/" becomes "/a/". A ".." at the
            // root is dropped.
            if (out.size() > 1) out.erase(out.rfind('/', out.size() - 2) + 1);
            continue;
        }
        out += segment;
        out += '/';
    }
    bool trailingSlash = !path.empty() && path.back() == '/';
    // Drops the slash added after the last segment unless the input ended in one: "/a/./b" builds
    // "/a/b/" and returns "/a/b".
    if (out.size() > 1 && !trailingSlash) out.pop_back();
    return out;
}

std::string escapePath(std::string_view path) {
    static constexpr std::string_view kept = "-._~!$&'()*+,;=:@/";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        auto b = static_cast<unsigned char>(c);
        bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                     kept.find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

Handler findHandler(const RouteTable& routes, std::string_view path) {
    Handler fallback = nullptr;
    for (const Route& route : routes) {
        // An exact match returns the first such row, while the fallback keeps the last "/" row
        // seen.
        if (route.path == path) return route.handler;
        if (route.path == "/") fallback = route.handler;
    }
    return fallback;
}

void serveRoute(const RouteTable& routes, const Request& req, Reply& res) {
    if (!isCleanPath(req.path)) {
        // The path is decoded, so the target must be escaped again; the query is appended as it
        // was sent.
        std::string target = escapePath(cleanPath(req.path));
        if (!req.rawQuery.empty()) {
            target += '?';
            target += req.rawQuery;
        }
        redirect(res, req, target, 301);
        return;
    }
    if (Handler handler = findHandler(routes, req.path)) {
        handler(res, req);
        return;
    }
    res.status = 404;
    res.body = "404 page not found\n";
}

}  // namespace http
