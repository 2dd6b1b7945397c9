#pragma once
// The host name of a URL, read as an RFC 3986 URI reference.
#include <string>
#include <string_view>

#include "platform/error.h"

struct UrlHostResult {
    // The authority's host as written: no user information, port or IPv6 brackets, no case
    // folding, no decoding; empty when the reference has no authority.
    std::string host;
    // Set when the reference is rejected; the text names the value and the reason.
    MaybeError error;
};

UrlHostResult urlHost(std::string_view reference);
