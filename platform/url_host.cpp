#include "platform/url_host.h"

#include <boost/url/parse.hpp>

#include "platform/quote.h"

namespace {

Error rejected(std::string_view reference, std::string_view reason) {
    return Error{"parse " + quoteText(reference) + ": " + std::string(reason)};
}

}  // namespace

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
        return {{}, rejected(reference, "invalid port " + quoteText(port) + " after host")};
    }
    return {std::string(url.encoded_host_address()), std::nullopt};
}
