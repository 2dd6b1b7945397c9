#pragma once
// From a request target to the handler that answers it.
#include <string>
#include <string_view>

#include "platform/http.h"

namespace http {

// Fills `req.path` (percent-decoded) and `req.rawQuery` from an origin-form or absolute-form
// request target; false when the target does not parse.
bool parseTarget(std::string_view target, Request& req);

// True when `path` is its own clean form: rooted, no empty, "." or ".." segment before the end.
bool isCleanPath(std::string_view path);
// The clean form of `path`: rooted, duplicate slashes, "." and ".." resolved, trailing slash kept.
std::string cleanPath(std::string_view path);
// `path` with every byte a URL path may not hold as it stands written as "%XX".
std::string escapePath(std::string_view path);

// The handler of the row for `path`, else the row for "/", else none.
Handler findHandler(const RouteTable& routes, std::string_view path);
// Answers `req` into `res`: a path not in clean form is sent to its clean form, any other goes to
// its route.
void serveRoute(const RouteTable& routes, const Request& req, Reply& res);

}  // namespace http
