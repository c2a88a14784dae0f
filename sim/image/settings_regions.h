// Factory contents of the data regions that hold a board's settings: the
// iSCSI parameters region (0x65: alias, boot block of each port, checksum),
// the per-port DCBX regions (0x76, 0x85, 0xA7, 0xA8) and the FCoE NVRAM
// regions of ports 0 and 1 (0x15, 0x17).
//
// Region 0x65: one 1024-byte block per port; the boot block (20 bytes) of
// port p at 944 + 1024 p, its first word the port's iSCSI flags (high byte
// the boot mode); the alias text (65 bytes) at 159; the u16 at 2046 makes the
// 1024 little-endian words of the first 2048 bytes sum to 0. The rest of the
// first 4096 bytes is 0, after it erased.
//
// DCBX region: the settings bytes of every series at their places (mode
// byte 32, flags 78/338, bandwidth 86, group bandwidths 344-351, group
// numbers 372-379, CEE masks 380-383, traffic classes 388-407, IEEE masks
// 408-412, 512-513), 0 elsewhere in the first 1024 bytes, erased after.
//
// FCoE NVRAM region: u16 host parameter block at 0x100, bit 3 = FCoE boot
// (set on port 0's region), erased elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/image/board_identity.h"

namespace hxsim::image {

inline constexpr std::uint8_t kRegionIscsiParams = 0x65;
inline constexpr std::size_t kParamsAlias = 159;
inline constexpr std::size_t kParamsAliasSize = 65;
inline constexpr std::size_t kParamsBootBlock = 944;
inline constexpr std::size_t kParamsPortBlock = 1024;
inline constexpr std::size_t kBootBlockSize = 20;
inline constexpr std::size_t kParamsChecksum = 2046;
inline constexpr std::size_t kParamsChecked = 2048;
inline constexpr std::size_t kFcoeHostParams = 0x100;

// The factory iSCSI flags word of a port's boot block.
std::uint16_t FactoryBootFlags(unsigned port);
// The factory alias of a board.
std::string FactoryAlias(const BoardIdentity& board);
// The checksum word that makes the 16-bit sum of the first 2048 bytes 0.
std::uint16_t ParamsChecksum(const std::uint8_t* block);

// Fills `out` (the region's bytes, erased) when `code` is one of the
// settings regions; other regions are left as they are.
void FillSettingsRegion(std::uint8_t code, const BoardIdentity& board, std::vector<std::uint8_t>& out);

}  // namespace hxsim::image
