#pragma once
#include "platform/http.h"

// "/launch_event": opens the desktop application for an event sent by a trusted page.
void launchappHandler(http::Reply& res, const http::Request& req);
