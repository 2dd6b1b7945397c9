// The Referer check and the URL host reader on any header value.
#include <boost/url/parse.hpp>

#include <string>

#include "platform/url_host.h"
#include "service/request_gate.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A host that is read is one no reader could take for another: no byte that ends or splits an
// authority, no control byte, no escape that decodes to an ASCII byte.
void checkHostAsRead(std::string_view referer, const std::string& host) {
    // The host is taken as written, so it stands in the value after "//".
    size_t authority = referer.find("//");
    fuzzCheck(authority != std::string_view::npos, "host without an authority");
    fuzzCheck(referer.find(host, authority) != std::string_view::npos, "host not as written");
    fuzzCheck(host.find_first_of("/?#@\\ ") == std::string::npos, "host holds a delimiter");
    for (size_t at = 0; at < host.size(); ++at) {
        unsigned char c = host[at];
        fuzzCheck(c > 0x20 && c < 0x7f, "host holds a control byte, a space or a byte above 0x7e");
        if (c != '%') continue;
        fuzzCheck(at + 2 < host.size() && isHex(host[at + 1]) && isHex(host[at + 2]), "malformed escape in host");
        fuzzCheck(host[at + 1] >= '8', "escaped ASCII byte in host");
    }
}

// Whatever the path, query and fragment hold after the host, it is read the same.
void checkTailsLeaveTheHost(std::string_view referer, const std::string& host) {
    if (referer.find('#') != std::string_view::npos) return;
    std::string withFragment = std::string(referer) + "#[]{}|^`\\\"<> \x01\x7f#?\xff";
    UrlHostResult url = urlHost(withFragment);
    fuzzCheck(!url.error && url.host == host, "a fragment changed the host");
    if (referer.find('?') != std::string_view::npos) return;
    std::string withQuery = std::string(referer) + "?%zz[]{}|^`\\\"<> ?%\xff";
    url = urlHost(withQuery);
    fuzzCheck(!url.error && url.host == host, "a query changed the host");
}

// Where strict RFC 3986 reads the value, the reader agrees, bar an escaped ASCII byte in the
// host, which it refuses. Boost.URL 1.81 lets the host end early ("1.2.3.4.x", "h:8a/x", "a@b@c"),
// leaving a path that does not begin with "/": such readings are no reference.
void checkAgreesWithStrictGrammar(std::string_view referer, const UrlHostResult& url) {
    auto strict = boost::urls::parse_uri_reference(referer);
    if (!strict) return;
    if (strict->has_authority()) {
        std::string_view path = strict->encoded_path();
        if (!path.empty() && path.front() != '/') return;
        if (strict->port().find_first_not_of("0123456789") != std::string_view::npos) return;
        std::string_view host = strict->encoded_host();
        for (size_t at = host.find('%'); at != std::string_view::npos; at = host.find('%', at + 1)) {
            if (host[at + 1] < '8') return;
        }
    }
    fuzzCheck(!url.error, "strictly valid reference rejected");
    fuzzCheck(url.host == std::string_view(strict->encoded_host_address()), "host differs from the strict reading");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view referer = bytesOf(data, size);
    bool admitted = referrerCheck(referer);

    UrlHostResult url = urlHost(referer);
    fuzzCheck(admitted == (!url.error && isTrustedHost(url.host)), "answer differs from the host test");
    checkAgreesWithStrictGrammar(referer, url);
    if (url.error) {
        fuzzCheck(url.host.empty(), "rejected reference with a host");
        for (unsigned char c : url.error->text) {
            fuzzCheck(c >= 0x20 && c != 0x7f, "raw control byte in the parser's error text");
        }
        return 0;
    }
    if (!url.host.empty()) checkHostAsRead(referer, url.host);
    checkTailsLeaveTheHost(referer, url.host);
    return 0;
}
