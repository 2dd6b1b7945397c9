// The Referer check and the URL host reader on any header value.
#include <string>

#include "platform/url_host.h"
#include "service/request_gate.h"
#include "tests/fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view referer = bytesOf(data, size);
    bool admitted = referrerCheck(referer);

    UrlHostResult url = urlHost(referer);
    fuzzCheck(admitted == (!url.error && isTrustedHost(url.host)), "answer differs from the host test");
    if (url.error) {
        fuzzCheck(url.host.empty(), "rejected reference with a host");
        for (unsigned char c : url.error->text) {
            fuzzCheck(c >= 0x20 && c != 0x7f, "raw control byte in the parser's error text");
        }
    } else if (!url.host.empty()) {
        // The host is taken as written, so it stands in the value after "//".
        size_t authority = referer.find("//");
        fuzzCheck(authority != std::string_view::npos, "host without an authority");
        fuzzCheck(referer.find(url.host, authority) != std::string_view::npos, "host not as written");
        fuzzCheck(url.host.find_first_of("/?#@") == std::string::npos, "host holds a delimiter");
    }
    return 0;
}
