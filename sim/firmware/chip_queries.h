// The records the driver returns for EXT_CC_QUERY about the adapter.
//
// Chip record (sub-code 8, 80 bytes): vendor, device, subsystem vendor and
// subsystem IDs (u16 at 0-6), board identifier at 8, revision word at 10
// (0x4000 when the revision in its low byte is valid).
//
// Portal record (sub-code 2, 692 bytes): IP address (16 bytes) and its type
// (u16 at 16, 0 = IPv4), MAC address at 20, the portal text at 32 (128),
// model text at 160 (32), serial number at 192 (32), iSCSI name at 224 (64),
// driver version text at 288 (128), firmware version text at 416 (128), the
// board port at 674 (u16), the portal's TCP port at 676 (u32) and its MTU at
// 680 (u32).
//
// Driver record (sub-code 6, 200 bytes): the driver version text (128), then
// the interface version (u16 at 128).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/firmware/adapter_config.h"

namespace hxsim::fw {

inline constexpr std::size_t kChipRecordSize = 80;
inline constexpr std::size_t kPortalRecordSize = 692;
inline constexpr std::size_t kPortalFirmwareVersionOffset = 416;  // 128 bytes of text
inline constexpr std::size_t kDriverRecordSize = 200;

std::vector<std::uint8_t> BuildChipRecord(const AdapterConfig& config);
std::vector<std::uint8_t> BuildPortalRecord(const AdapterConfig& config);
std::vector<std::uint8_t> BuildDriverRecord(const AdapterConfig& config);

}  // namespace hxsim::fw
