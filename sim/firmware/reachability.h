// How the simulated adapter reaches a host: only over the loopback network.
// Callers resolve an address through the port's network map (target_network.h)
// first; what comes out is a loopback endpoint, and nothing else is ever
// connected to.
//
// The ping is a real reachability check: an echo is a TCP connection attempt
// to the endpoint; the host answers when the connection is accepted within
// the time.
#pragma once

#include <string>

#include "sim/firmware/iscsi_session.h"

namespace hxsim::fw {

// A non-blocking TCP socket connected to a loopback endpoint within the
// time, or -1 with a message (an endpoint that is not loopback is refused
// before anything is sent).
int ConnectLoopback(const Endpoint& to, int timeoutMs, std::string& error);

enum class EchoResult { Answered, NoAnswer };
EchoResult TcpEcho(const Endpoint& to, int timeoutMs);

}  // namespace hxsim::fw
