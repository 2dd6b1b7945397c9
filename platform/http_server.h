#pragma once
// The server's accept loop, apart from listenAndServe so that tests can serve on a port the
// system picks.
#include <string>

#include "platform/error.h"
#include "platform/http.h"
#include "platform/http_listen.h"

namespace http {

// Accepts on `listener` and hands each connection to the workers that serve it, until accepting
// fails with an error that is not temporary; returns that error.
Error serveListener(const Listener& listener, const RouteTable& routes);

// The pause after a temporary accept failure that follows one of `previousMs` (0: none before).
int nextAcceptPause(int previousMs);
// A pause as a duration is written: "5ms", "640ms", "1s".
std::string pauseText(int ms);

}  // namespace http
