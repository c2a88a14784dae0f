// iSNS protocol messages (DevAttrQryRsp) as the firmware relays them from
// the server, parsed into ISNS_TARGET records, and the check of an IPv4
// server address against the port's subnet. Pure functions on bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hxm/hxm.h"

namespace hxm {

// The parse result for a message that cannot be used.
inline constexpr HX_UINT32 kIsnsParseFailed = 0xFFFFFFFFu;
// The iSNSP header and the tags read.
inline constexpr std::size_t kIsnsHeaderSize = 12;
inline constexpr HX_UINT16 kIsnsDevAttrQryRsp = 0x8002;
inline constexpr HX_UINT32 kIsnsTagDelimiter = 0;
inline constexpr HX_UINT32 kIsnsTagEntityProtocol = 2;
inline constexpr HX_UINT32 kIsnsTagPortalAddress = 16;
inline constexpr HX_UINT32 kIsnsTagPortalPort = 17;
inline constexpr HX_UINT32 kIsnsTagIscsiName = 32;
inline constexpr HX_UINT32 kIsnsTagNodeType = 33;
inline constexpr HX_UINT32 kIsnsTagAlias = 34;
inline constexpr HX_UINT32 kIsnsTagPgAddress = 49;
inline constexpr HX_UINT32 kIsnsTagPgPort = 50;
inline constexpr HX_UINT32 kIsnsTagPgTag = 51;
inline constexpr HX_UINT32 kIsnsTagIndex = 0x811;
inline constexpr HX_UINT32 kIsnsNodeTarget = 1;      // bit of the node type
inline constexpr HX_UINT32 kIsnsProtocolIscsi = 2;
// Portals one message may list; a message with more is refused.
inline constexpr std::size_t kIsnsMaxPortalsPerMessage = 64;

// Parses one message of at most `size` bytes (header and payload). Stores one
// record per distinct portal into the free slots targets[*count] ..
// targets[capacity - 1], counting every portal in *count (also those that
// did not fit). 0, HX_STATUS_BUFFER_TOO_SMALL when a portal did not fit, or
// kIsnsParseFailed for a message that is malformed, not a successful
// DevAttrQryRsp or names no node. Records already in the array are never
// touched. device: for the trace lines.
HX_UINT32 vnutil_parseiSNSBuffer(HX_UINT32 device, const std::uint8_t* message, std::size_t size,
                                 ISNS_TARGET* targets, HX_UINT32 capacity, HX_UINT32* count);

// Whether server S may be used as iSNS server by a port with address A and
// mask M (each the first four bytes, network order). Refuses 0.0.0.0 and
// 255.255.255.255; with subnetCheck also a server on another subnet and the
// subnet's network and broadcast addresses.
bool IsnsServerAddressUsable(const std::uint8_t* port, const std::uint8_t* mask, const std::uint8_t* server,
                             bool subnetCheck);

}  // namespace hxm
