#include "sim/firmware/reachability.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hxsim::fw {

bool IsLoopbackAddress(const std::array<std::uint8_t, 16>& a, bool ipv6) {
    if (!ipv6) return a[0] == 127;
    static constexpr std::array<std::uint8_t, 16> kIpv6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return a == kIpv6Loopback;
}

EchoResult TcpEcho(const std::array<std::uint8_t, 16>& address, bool ipv6, std::uint16_t port, int timeoutMs) {
    if (!IsLoopbackAddress(address, ipv6)) return EchoResult::NotLoopback;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        std::memcpy(&in6->sin6_addr, address.data(), 16);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        std::memcpy(&in4->sin_addr, address.data(), 4);
        length = sizeof *in4;
    }
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return EchoResult::NoAnswer;
    EchoResult result = EchoResult::NoAnswer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
        result = EchoResult::Answered;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
            result = EchoResult::Answered;
    }
    close(fd);
    return result;
}

}  // namespace hxsim::fw
