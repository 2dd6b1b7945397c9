#pragma once
// Base64 with the standard alphabet of RFC 4648 and "=" padding.
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.h"

std::string base64Encode(std::string_view bytes);

// Decodes `text`: padding required, CR and LF skipped anywhere, spare low bits ignored, empty
// text gives no bytes. On failure the error names the offending input byte.
struct Base64Result {
    std::string bytes;
    MaybeError error;
};
Base64Result base64Decode(std::string_view text);
