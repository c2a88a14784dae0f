// The simulated adapter's ping: a real reachability check on the loopback
// network. An echo is a TCP connection attempt to the address at a port; the
// host answers when the connection is accepted within the time. Only
// addresses of 127.0.0.0/8 and ::1 are ever tried.
#pragma once

#include <array>
#include <cstdint>

namespace hxsim::fw {

bool IsLoopbackAddress(const std::array<std::uint8_t, 16>& address, bool ipv6);

enum class EchoResult { Answered, NoAnswer, NotLoopback };
EchoResult TcpEcho(const std::array<std::uint8_t, 16>& address, bool ipv6, std::uint16_t port, int timeoutMs);

}  // namespace hxsim::fw
