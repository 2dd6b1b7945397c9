#pragma once
#include "platform/http.h"

// Sign-in and calendar callbacks: hand the query's results to the desktop application, then send
// the browser on to the vendor's result page.
void ssoHandler(http::Reply& res, const http::Request& req);             // "/oauth/sso"
void googleCalendarHandler(http::Reply& res, const http::Request& req);  // "/google"
void outlookCalendarHandler(http::Reply& res, const http::Request& req); // "/outlook"
