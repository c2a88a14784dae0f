// The firmware's iSNS client (RFC 4171 over TCP): registers the adapter's
// initiator with the server, asks for the iSCSI targets and then for each
// target's attributes, and keeps each DevAttrQryRsp message exactly as the
// server sent it. A decoder turns the same messages into target records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware/iscsi_session.h"

namespace hxsim::fw {

struct IsnsQueryResult {
    bool ok = false;
    std::string error;
    std::vector<std::vector<std::uint8_t>> responses;  // one DevAttrQryRsp per target
};

// One pass: connect to the server (a loopback endpoint), register
// `initiatorName` as an initiator of entity `entity`, query the targets and
// each target's attributes. Time-outs of a few seconds on every step.
IsnsQueryResult QueryIsnsTargets(const Endpoint& server, const std::string& initiatorName,
                                 const std::string& entity);

// A target as the firmware decodes it from one DevAttrQryRsp: distinct
// portals in the order the server listed them.
struct IsnsPortal {
    std::array<std::uint8_t, 16> address{};  // IPv4 in the first four when !ipv6
    bool ipv6 = false;
    std::uint16_t port = 0;
};
struct IsnsTargetRecord {
    std::string name;
    std::string alias;
    std::vector<IsnsPortal> portals;
};
// nullopt when the message is no successful response naming a target.
std::optional<IsnsTargetRecord> DecodeIsnsResponse(const std::vector<std::uint8_t>& message);

}  // namespace hxsim::fw
