#pragma once
#include "platform/http.h"

// "/" and every path no other route names: the up-and-running text.
void defaultHandler(http::Reply& res, const http::Request& req);
