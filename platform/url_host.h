#pragma once
// The host name of a URL, read as an RFC 3986 URI reference whose path, query and fragment may
// hold what browsers leave unescaped there.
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

// Rejects only what could make a reader see another host, or a malformed reference:
// - a control byte (below 0x20, or 0x7F) in front of the first "#";
// - without a valid scheme in front of the first colon, a colon in the first path segment (up to
//   the first "/", "?" or "#"): "1http://host/", "a_b://x", ":x";
// - in the authority: a backslash; a second "@"; a host name with a character that a host name
//   may not hold, or with a percent escape of an ASCII byte; a malformed IP literal; a port with
//   anything but digits;
// - a "%" without two hexadecimal digits in the user information, the host, the path or the
//   fragment.
// Anything else in the path, query and fragment passes as written.
UrlHostResult urlHost(std::string_view reference);
