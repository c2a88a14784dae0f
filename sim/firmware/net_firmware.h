// The firmware's network services outside the initialize-firmware block:
// the IPv6 neighbour-discovery tables (neighbour and destination caches,
// default routers, local prefixes) with the entries a small IPv6 subnet
// gives, router solicitation, the DCBX state and TLVs of third-series
// boards, and the iSNS client (isns_client.h).
//
// iSNS (EXT_CC_SET_DATA 5 / EXT_CC_GET_DATA 7, 8, 15): the configured server
// (address at 4, type at 20, port at 24 of the 288-byte configuration; the
// port setting "isns": {"server": "A.B.C.D" or "::1", "port": 3205} fills it
// at start) is resolved through the configuration's network map as a target
// login is (target_network.h); a server that is neither loopback nor mapped
// is unreachable: the query fails and nothing is sent. The configuration
// the library sets is kept in the state folder (portN.isns) and read again
// when the adapter starts, in place of the port setting.
//
// Tables (EXT_CC_GET_DATA 10 to 13): an 8-byte header (u32 entries in use,
// u32 entry size), then 128 x 40 / 128 x 56 / 3 x 40 / 5 x 32 bytes.
//   neighbour:   IPv6 address 0, link-layer address 16, state byte 22 (in
//                use: 1 incomplete .. 5 probe), router flag 23, age u32 24
//   destination: destination 0, next hop 16, in-use byte 34, path MTU u16 36
//   router:      address 0, in-use lifetime u16 16, preference 18
//   prefix:      valid lifetime u32 0, preferred u32 4, prefix length u16 8
//                (the in-use field), prefix 16
// Boards before model 0x6132 keep no tables (Status 12).
//
// EXT_CC_SEND_ROUTER_SOL: Status 0; the router's advertisement refreshes the
// default router's lifetime.
//
// DCBX (INT_CC_GET_DCBX_TLV, 320 bytes in and out, third series only):
// command 0x131 answers completion 0x4000 and the two state words (bit 9 of
// the first: a peer's TLVs are there); 0x132 answers the TLVs the selector
// asks for (view in the low bits: 0 and 1 the adapter's own, 2 the peer's;
// 0x00200000 priority groups, 0x00400000 PFC, 0x00800000 application) in
// the CEE DCBX format, in that order, at 64 with their byte count in
// mbSts[4]. A TLV header's 9-bit length counts the bytes after the 2-byte
// header: 17 for priority groups, 6 for PFC, 4 + 6 per entry for the
// application TLV. Priority-group numbers: priority i in nibble i of the
// little-endian word at bytes 6-9; PFC: priority i in bit 7 - i of byte 6.
// Settings "dcbx": {"peer": false} (no peer), "swapped": true (32-bit words
// delivered byte-reversed), "reportedLength": N (mbSts[4] says N).
#pragma once

#include <memory>

#include "sim/firmware/adapter_extension.h"

namespace hxsim::fw {

class NetFirmware : public AdapterExtension {
public:
    explicit NetFirmware(const AdapterParts& parts);
    ~NetFirmware() override;
    bool Handle(const Request& request, Reply& reply) override;

private:
    void Table(const Request& request, Reply& reply);
    void Dcbx(const Request& request, Reply& reply);

    const AdapterConfig& config_;
    std::uint16_t routerLifetime_ = 1800;
    struct Isns;
    std::unique_ptr<Isns> isns_;
};

}  // namespace hxsim::fw
