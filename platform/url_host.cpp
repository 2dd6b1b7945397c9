#include "platform/url_host.h"

#include <boost/url/parse.hpp>

#include <cstdio>

namespace {

Error rejected(std::string_view reference, std::string_view reason) {
    return Error{"parse " + quotedText(reference) + ": " + std::string(reason)};
}

}  // namespace

std::string quotedText(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (b < 0x20 || b == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", b);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

UrlHostResult urlHost(std::string_view reference) {
    auto parsed = boost::urls::parse_uri_reference(reference);
    if (!parsed) return {{}, rejected(reference, "not a valid URI reference: " + parsed.error().message())};
    const boost::urls::url_view& url = *parsed;
    if (!url.has_authority()) return {};

    // Boost.URL 1.81 reads "host:8a/x" as port "8" and path "a/x"; a path after an authority
    // must begin with "/", so whatever stands before that slash belongs to a bad port.
    std::string_view path = url.encoded_path();
    std::string_view digits = url.port();
    bool digitsOnly = digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digitsOnly || (!path.empty() && path.front() != '/')) {
        std::string port;
        if (url.has_port()) port.append(":").append(digits);
        port.append(path.substr(0, path.find('/')));
        return {{}, rejected(reference, "invalid port " + quotedText(port) + " after host")};
    }
    return {std::string(url.encoded_host_address()), std::nullopt};
}
