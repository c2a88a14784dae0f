// The board configuration record of region 0x71 (4092 bytes on Gen2 boards,
// 8192 on Gen3), whose 32-bit words sum to zero:
//
//   0  "VBCF"               16  subsystem vendor, subsystem (u16)
//   4  record version u16   20  MAC addresses of four ports, 6 bytes each
//   6  record size u16      44  serial number, 28 bytes
//   8  board id u16         72  part number, 16 bytes
//  10  port count u16      392/396 (Gen2) or 6168/6172 (Gen3): the OEM model
//  12  vendor, device u16       name, two pieces of 4 characters
//   last word: the checksum
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/image/board_identity.h"
#include "sim/image/flash_family.h"

namespace hxsim::image {

std::vector<std::uint8_t> BuildBoardConfig(const FamilyInfo& family, const BoardIdentity& board);
// The OEM model name a record holds: each 4-character piece ends at a NUL.
std::string BoardConfigOemModel(const FamilyInfo& family, const std::vector<std::uint8_t>& record);

}  // namespace hxsim::image
