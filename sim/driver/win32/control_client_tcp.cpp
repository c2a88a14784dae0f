// The Windows side of hxsimd's control channel: a TCP connection to the
// daemon's --listen endpoint (for programs under wine), and the whole-buffer
// socket writes and reads the client uses.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/driver/control_client.h"
#include "sim/driver/stream_io.h"

namespace hxsim {

namespace {

bool WinsockStarted() {
    // The static local runs WSAStartup once per process, even when several threads arrive
    // together, and remembers the outcome: a failed start is not tried again.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// "tcp:127.x.x.x:PORT" or "tcp:[::1]:PORT" as a numeric loopback address.
bool LoopbackAddress(const std::string& endpoint, sockaddr_storage& address, int& length, std::string& error) {
    // The last colon separates the port, since an IPv6 address has colons of its own. In
    // "tcp:[::1]:7000" it is at index 9, so the host is the 5 characters from index 4, "[::1]",
    // and the brackets are dropped below. An index of 4 or less means there is no host, as in
    // "tcp::7000".
    const std::size_t colon = endpoint.rfind(':');
    if (endpoint.rfind("tcp:", 0) != 0 || colon == std::string::npos || colon <= 4) {
        error = endpoint + ": not tcp:ADDRESS:PORT";
        return false;
    }
    std::string host = endpoint.substr(4, colon - 4);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string portText = endpoint.substr(colon + 1);
    char* end = nullptr;
    const unsigned long port = std::strtoul(portText.c_str(), &end, 10);
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (portText.empty() || *end != '\0' || port == 0 || port > 65535 ||
        getaddrinfo(host.c_str(), portText.c_str(), &hints, &found) != 0) {
        error = endpoint + ": not a numeric address and port";
        return false;
    }
    bool loopback = false;
    if (found->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    } else if (found->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    // The address is copied out before freeaddrinfo, because ai_addr points into the list that
    // call releases.
    if (loopback) {
        length = static_cast<int>(found->ai_addrlen);
        std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    }
    freeaddrinfo(found);
    if (!loopback) error = endpoint + ": only loopback addresses are taken";
    return loopback;
}

}  // namespace

bool SendAll(int fd, const void* data, std::size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        // Winsock takes the length as an int, so a buffer above 1 GiB goes out in pieces of at
        // most 1 << 30 bytes; a plain cast of a larger size could turn negative.
        const int n = ::send(static_cast<SOCKET>(fd), p, static_cast<int>(length > 1u << 30 ? 1u << 30 : length), 0);
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool RecvAll(int fd, void* data, std::size_t length) {
    auto* p = static_cast<char*>(data);
    while (length > 0) {
        const int n = ::recv(static_cast<SOCKET>(fd), p, static_cast<int>(length > 1u << 30 ? 1u << 30 : length), 0);
        // Zero means the peer closed the connection and a negative value is an error; either way
        // the buffer may be partly filled.
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::unique_ptr<ControlClient> ControlClient::ConnectTcp(const std::string& endpoint, std::string& error) {
    sockaddr_storage address{};
    int length = 0;
    if (!LoopbackAddress(endpoint, address, length, error)) return nullptr;
    if (!WinsockStarted()) {
        error = "WSAStartup failed";
        return nullptr;
    }
    const SOCKET s = ::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = "socket: error " + std::to_string(WSAGetLastError());
        return nullptr;
    }
    // The shared SendAll and RecvAll take an int, so the handle is kept as one and cast back to
    // SOCKET at each use.
    const int fd = static_cast<int>(s);
    // Both failures fall through to closesocket below. The error text is built first, while
    // WSAGetLastError still refers to the connect.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        error = endpoint + ": cannot connect (error " + std::to_string(WSAGetLastError()) + ")";
    } else if (!Hello(fd)) {
        error = endpoint + ": the control channel refused the connection";
    } else {
        // From here the client owns the socket and its destructor closes it, so this path must not
        // reach the closesocket below.
        return std::unique_ptr<ControlClient>(new ControlClient(fd));
    }
    ::closesocket(s);
    return nullptr;
}

ControlClient::~ControlClient() { ::closesocket(static_cast<SOCKET>(fd_)); }

}  // namespace hxsim
