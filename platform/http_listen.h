#pragma once
// The server's listening socket and its accept loop, apart so that tests can serve on a port the
// system picks.
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http.h"

namespace http {

// A listening TCP socket and the address it is bound to, as "HOST:PORT".
struct Listener {
    int fd = -1;
    std::string address;
};

// Opens a close-on-exec listening socket on "HOST:PORT" (port 0 lets the system pick one).
MaybeError listenTcp(std::string_view address, Listener& listener);

// One accepted connection (close-on-exec, non-blocking, no Nagle delay), or why accepting failed.
struct Accepted {
    int fd = -1;
    std::string peer;  // "HOST:PORT"
    int err = 0;
    bool temporary = false;  // worth a pause and another try
};
Accepted acceptConnection(const Listener& listener);

// Accepts on `listener` and serves each connection on a thread of its own (one that finished an
// earlier connection, when one waits) until accepting fails with an error that is not temporary;
// returns that error.
Error serveListener(const Listener& listener, const RouteTable& routes);

// The pause after a temporary accept failure that follows one of `previousMs` (0: none before).
int nextAcceptPause(int previousMs);
// A pause as a duration is written: "5ms", "640ms", "1s".
std::string pauseText(int ms);

}  // namespace http
