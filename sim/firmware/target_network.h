// Where a simulated adapter's sessions go on the network. An address in
// 127.0.0.0/8 (or ::1) is reached as it is; an address of a simulated subnet
// only through a mapping of the state folder's configuration to a loopback
// endpoint; any other address is unreachable, and nothing is sent to it.
//
//   {"ports": [...],
//    "network": {"map": [{"from": "192.168.5.0/24", "to": "127.0.0.1"},
//                        {"from": "10.0.0.5", "port": 3260, "to": "127.0.0.9:13260"}]}}
//
// "from" is an IPv4 or IPv6 address with an optional prefix length, "port"
// narrows a rule to one TCP port, "to" is a loopback address with an optional
// port (kept from the target's when not given; IPv6 as "[::1]:port"). The
// first matching rule wins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/firmware/iscsi_session.h"

namespace hxsim::fw {

struct TargetAddress {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
    bool ipv6 = false;
    std::uint16_t port = 0;
    std::string Text() const;
};

class NetworkMap {
public:
    // The "network" object of the configuration (null or absent: no rules).
    static std::optional<NetworkMap> Parse(const nlohmann::json& network, std::string& error);

    // The loopback endpoint that stands for the target, or nullopt when it
    // cannot be reached.
    std::optional<Endpoint> Resolve(const TargetAddress& target) const;

    bool empty() const { return rules_.empty(); }

private:
    struct Rule {
        std::array<std::uint8_t, 16> from{};
        bool ipv6 = false;
        unsigned prefix = 32;
        std::optional<std::uint16_t> port;
        Endpoint to;  // port 0: the target's own
    };
    std::vector<Rule> rules_;
};

// Text forms used by the map and the tools.
std::optional<TargetAddress> ParseAddressText(const std::string& text, bool& ipv6);
bool IsLoopback(const TargetAddress& address);

}  // namespace hxsim::fw
