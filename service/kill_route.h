#pragma once
#include <cstdint>

#include "platform/http.h"

// "/kill": answers at once and closes the desktop application 3 and again 6 seconds later.
void killHandler(http::Reply& res, const http::Request& req);

// Runs `someFunc` once, on a thread of its own, `milliseconds` from now on the monotonic clock.
void setTimeout(void (*someFunc)(), std::int64_t milliseconds);

// Ends the desktop application's process through "killall"; logs a failure.
void closeApp();
