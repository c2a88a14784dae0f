/*
 * Opens TCP connections to loopback endpoints with a time limit, and uses such a connection as the
 * echo of a ping. ConnectLoopback checks the address, starts a non-blocking connect and waits for
 * its outcome; TcpEcho closes the resulting socket at once. On success the caller of
 * ConnectLoopback owns the descriptor, which stays non-blocking.
 */
#include "sim/firmware/reachability.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/firmware/target_network.h"

namespace hxsim::fw {

int ConnectLoopback(const Endpoint& to, int timeoutMs, std::string& error) {
    bool ipv6 = false;
    auto address = ParseAddressText(to.host, ipv6);
    // The family found in the text must agree with the endpoint's own flag, because the socket
    // address below is built from it.
    if (!address || ipv6 != to.ipv6 || !IsLoopback(*address)) {
        error = "not a loopback endpoint: " + to.host;
        return -1;
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(to.port);
        std::memcpy(&in6->sin6_addr, address->bytes.data(), 16);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(to.port);
        std::memcpy(&in4->sin_addr, address->bytes.data(), 4);
        length = sizeof *in4;
    }
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) return fd;
    // EINPROGRESS is the normal answer of a non-blocking connect that has yet to finish; any other
    // error is final.
    if (errno != EINPROGRESS) {
        error = std::string("connect: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, timeoutMs) != 1) {
        error = "connect timed out";
        close(fd);
        return -1;
    }
    // A socket also becomes ready when the connect has failed, so SO_ERROR has to tell success
    // from failure.
    int soError = 0;
    socklen_t size = sizeof soError;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) != 0 || soError != 0) {
        // If getsockopt itself fails, soError is still 0 and errno holds the reason.
        error = std::string("connect: ") + std::strerror(soError != 0 ? soError : errno);
        close(fd);
        return -1;
    }
    return fd;
}

EchoResult TcpEcho(const Endpoint& to, int timeoutMs) {
    std::string error;
    const int fd = ConnectLoopback(to, timeoutMs, error);
    if (fd < 0) return EchoResult::NoAnswer;
    close(fd);
    return EchoResult::Answered;
}

}  // namespace hxsim::fw
