/*
 * Moves whole buffers over blocking stream sockets and fills in Unix socket addresses. The send
 * and receive loops go on after a partial transfer, so true means that every byte was passed;
 * after false, part of the message may already be gone and the stream cannot be resumed at a
 * message boundary.
 */
#include "sim/driver/socket_io.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "osdep/posix/message_parts.h"

namespace hxsim {

bool SendAll(int fd, const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        // Without MSG_NOSIGNAL, a write to a peer that has closed would raise SIGPIPE and by
        // default end the process; with it, send fails and the caller gets false.
        ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SendAll(int fd, const void* head, std::size_t headLength, const void* body, std::size_t bodyLength) {
    hxm::osd::MessageParts message(head, headLength, body, bodyLength);
    while (!message.Done()) {
        const ssize_t n = message.SendRest(fd, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        message.Advance(static_cast<std::size_t>(n));
    }
    return true;
}

bool RecvAll(int fd, void* data, std::size_t length) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        ssize_t n = ::recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool MakeUnixAddress(const std::filesystem::path& path, sockaddr_un& address, std::string& error) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // A path that exactly fills sun_path is refused too, because the zeroed array must keep one
    // byte for the terminating NUL.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) {
        error = "socket path empty or too long: " + text;
        return false;
    }
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

}  // namespace hxsim
