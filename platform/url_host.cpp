#include "platform/url_host.h"

#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/alpha_chars.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/sub_delim_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <optional>

#include "platform/quote.h"

namespace {

namespace grammar = boost::urls::grammar;

// What a registered name may hold besides percent escapes.
constexpr auto hostNameChars = boost::urls::unreserved_chars + boost::urls::sub_delim_chars;
// What a scheme may hold after its first letter.
constexpr grammar::lut_chars schemeChars = grammar::lut_chars(grammar::alnum_chars) + "+-.";

Error rejected(std::string_view reference, std::string_view reason) {
    return Error{"parse " + quoteText(reference) + ": " + std::string(reason)};
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Whether the "%" at `at` begins an escape of two hexadecimal digits.
bool isEscape(std::string_view text, size_t at) {
    return at + 2 < text.size() && grammar::hexdig_chars(text[at + 1]) && grammar::hexdig_chars(text[at + 2]);
}

// The reason `part` is refused when one of its "%" begins no escape, or nothing.
std::optional<std::string> badEscape(std::string_view part, std::string_view where) {
    for (size_t at = part.find('%'); at != std::string_view::npos; at = part.find('%', at + 1)) {
        if (!isEscape(part, at)) return "invalid escape " + quoteText(part.substr(at, 3)) + " in " + std::string(where);
    }
    return std::nullopt;
}

// Where the reference's path begins when it opens with a scheme and its colon, or 0: without a
// valid scheme in front of its first colon a reference is relative ("a_b://x").
size_t afterScheme(std::string_view reference) {
    if (reference.empty() || !grammar::alpha_chars(reference[0])) return 0;
    size_t at = 1;
    while (at < reference.size() && schemeChars(reference[at])) ++at;
    return at < reference.size() && reference[at] == ':' ? at + 1 : 0;
}

// Another reader would take a colon in a relative reference's first segment for the end of a
// scheme ("1http://host/"), so such a reference is refused.
std::optional<std::string> firstSegmentFault(std::string_view relative) {
    std::string_view segment = relative.substr(0, relative.find_first_of("/?#"));
    if (segment.find(':') == std::string_view::npos) return std::nullopt;
    if (segment.starts_with(':')) return "missing protocol scheme";
    return "first path segment in URL cannot contain colon";
}

// A registered name is refused for a character that no host name holds, and for an escape that
// is malformed or stands for an ASCII byte: a reader that decodes it would see another host.
std::optional<std::string> hostNameFault(std::string_view host) {
    for (size_t at = 0; at < host.size(); ++at) {
        if (host[at] != '%') {
            if (!hostNameChars(host[at])) return "invalid character " + quoteText(host.substr(at, 1)) + " in host name";
            continue;
        }
        if (!isEscape(host, at)) return "invalid escape " + quoteText(host.substr(at, 3)) + " in host name";
        bool ascii = host[at + 1] < '8';  // hexadecimal digits from 8 on are all above '7'
        if (ascii) return "escaped ASCII byte " + quoteText(host.substr(at, 3)) + " in host name";
        at += 2;
    }
    return std::nullopt;
}

struct HostReading {
    std::string host;
    std::optional<std::string> fault;
};

// Reads the host out of an authority, which holds neither "/", "?" nor "#". Only a backslash or a
// second "@" could let another reader end the user information or the host elsewhere, so both are
// refused; the rest of the user information cannot move the host and passes as written.
HostReading readAuthority(std::string_view authority) {
    if (authority.find('\\') != std::string_view::npos) return {{}, "backslash in authority"};
    std::string_view hostAndPort = authority;
    if (size_t at = authority.find('@'); at != std::string_view::npos) {
        hostAndPort = authority.substr(at + 1);
        if (hostAndPort.find('@') != std::string_view::npos) return {{}, "unescaped \"@\" in user information"};
        if (auto fault = badEscape(authority.substr(0, at), "user information")) return {{}, fault};
    }
    std::string_view host;
    std::string_view port;
    if (hostAndPort.starts_with('[')) {
        size_t close = hostAndPort.find(']');
        std::string_view literal = hostAndPort.substr(0, close == std::string_view::npos ? close : close + 1);
        if (close == std::string_view::npos || !boost::urls::parse_authority(literal)) {
            return {{}, "malformed IP literal " + quoteText(literal)};
        }
        host = literal.substr(1, literal.size() - 2);
        port = hostAndPort.substr(literal.size());
    } else {
        // Read up to the colon, so a name that begins like an IPv4 address is read whole.
        host = hostAndPort.substr(0, hostAndPort.find(':'));
        port = hostAndPort.substr(host.size());
        if (auto fault = hostNameFault(host)) return {{}, fault};
    }
    if (!port.empty() && (port[0] != ':' || port.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
        return {{}, "invalid port " + quoteText(port) + " after host"};
    }
    return {std::string(host), std::nullopt};
}

}  // namespace

// Only the authority decides the host, so only it is held to the grammar; the path, query and
// fragment pass as browsers write them, bar malformed escapes outside the query.
UrlHostResult urlHost(std::string_view reference) {
    size_t fragment = reference.find('#');
    std::string_view beforeFragment = reference.substr(0, fragment);
    for (char c : beforeFragment) {
        if (isControl(c)) return {{}, rejected(reference, "invalid control character in URL")};
    }

    std::string host;
    size_t pathBegin = afterScheme(reference);
    if (pathBegin == 0) {
        if (auto fault = firstSegmentFault(reference)) return {{}, rejected(reference, *fault)};
    }
    if (reference.substr(pathBegin, 2) == "//") {
        size_t authorityBegin = pathBegin + 2;
        pathBegin = std::min(reference.find_first_of("/?#", authorityBegin), reference.size());
        HostReading reading = readAuthority(reference.substr(authorityBegin, pathBegin - authorityBegin));
        if (reading.fault) return {{}, rejected(reference, *reading.fault)};
        host = std::move(reading.host);
    }

    std::string_view path = beforeFragment.substr(pathBegin, beforeFragment.find('?', pathBegin) - pathBegin);
    if (auto fault = badEscape(path, "path")) return {{}, rejected(reference, *fault)};
    if (fragment != std::string_view::npos) {
        if (auto fault = badEscape(reference.substr(fragment + 1), "fragment")) return {{}, rejected(reference, *fault)};
    }
    return {std::move(host), std::nullopt};
}
