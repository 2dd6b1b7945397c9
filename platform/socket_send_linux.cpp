#include "platform/socket_send.h"

#include <sys/socket.h>

// Linux takes the flag with each call; the message header only carries the buffers.
ssize_t sendWithoutSignal(int fd, const iovec* iov, int count) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(iov);
    message.msg_iovlen = static_cast<size_t>(count);
    return ::sendmsg(fd, &message, MSG_NOSIGNAL);
}
