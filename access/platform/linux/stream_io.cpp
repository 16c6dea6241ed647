/*
 * Loops read or send until every byte has moved, restarting after EINTR and after short transfers.
 * Any other failure, and a zero return, end the call with false.
 */
#include "access/platform/linux/stream_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace hvplatform::linuxsys {

bool readWhole(int fd, void* data, std::size_t length) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::read(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeWhole(int fd, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // send with MSG_NOSIGNAL, rather than write, makes a closed peer yield EPIPE instead of
        // SIGPIPE. It also means fd must be a socket.
        const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace hvplatform::linuxsys
