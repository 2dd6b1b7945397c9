#pragma once
// Writing to a connected socket whose peer may have gone: the write fails with EPIPE rather than
// raising SIGPIPE (backend: socket_send_<os>.cpp).
#include <sys/types.h>
#include <sys/uio.h>

// Writes the `count` buffers of `iov` to socket `fd`, as writev does.
ssize_t sendWithoutSignal(int fd, const iovec* iov, int count);
