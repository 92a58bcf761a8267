#include "SocketIo.h"

#include <sys/socket.h>

#include <cerrno>

namespace vellumtide::bench {

bool sendAll(int socket, QByteArrayView bytes, int flags)
{
    const char* next = bytes.data();
    auto left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t sent = ::send(socket, next, left, flags | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += sent;
        left -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace vellumtide::bench
