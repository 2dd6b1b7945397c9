/*
 * Answers any request it gets with the fixed up-and-running text as its body.
 */
#include "service/default_route.h"

#include "service/settings.h"

void defaultHandler(http::Reply& res, const http::Request&) {
    res.body = upAndRunningText;
}
