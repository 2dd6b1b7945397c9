#pragma once
#include "platform/http.h"

// "/app_check": tells a trusted page whether the desktop application is installed.
void appCheckHandler(http::Reply& res, const http::Request& req);
