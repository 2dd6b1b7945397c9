#pragma once
// The request gate of the routes that vendor pages call: trusted hosts and the Referer check.
#include <string_view>

// What a refused request writes before its bare 401.
inline constexpr std::string_view refusalMessage = "No referrer tag found, ACCESS DENIED!";

// Whether `host` lies under one of the vendor's domains (exact, case-sensitive suffix match).
bool isTrustedHost(std::string_view host);

// Admits a request whose Referer names a trusted host. Logs the value and the answer; a value
// the URL parser rejects also goes to standard output with the parser's reason.
bool referrerCheck(std::string_view referralURL);
