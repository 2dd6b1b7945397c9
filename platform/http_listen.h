#pragma once
// The listening socket and the accepting of connections: the one part of the server that the
// operating system's socket calls differ in (backend: http_listen_<os>.cpp).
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
    std::string_view call;   // the system call that failed, for the error text
};
Accepted acceptConnection(const Listener& listener);

}  // namespace http
