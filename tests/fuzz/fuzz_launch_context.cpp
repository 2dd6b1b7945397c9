// The launch-context check on any context value. Half the inputs are taken as the JSON text
// itself and Base64-encoded first, so the fuzzer also reaches the JSON and URL stages.
#include <string>

#include "platform/base64.h"
#include "service/launch_context.h"
#include "tests/fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view rest = bytesOf(data + 1, size - 1);
    if (data[0] & 1) {
        std::string encoded = base64Encode(rest);
        Base64Result decoded = base64Decode(encoded);
        fuzzCheck(!decoded.error && decoded.bytes == rest, "Base64 round trip");
        validateContext(encoded);
    } else {
        validateContext(rest);
    }
    return 0;
}
