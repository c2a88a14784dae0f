// One physical port's boot settings as the flash library reads them: the
// iSCSI flags word and boot mode from the iSCSI parameters region (0x65) and,
// on the Harrier family, the FCoE boot flag from the port's FCoE NVRAM
// region (0x15 for port 0, 0x17 for the others).
#pragma once

#include <cstddef>

#include "hxm/hxm.h"

namespace hxm {

struct VNFU_PORT_BOOT_INFO {
    HX_UINT32 ISCSIFlags;    // the port's 16-bit flags word (upper half 0)
    HX_UINT8 ISCSIBootMode;  // its high byte, at most 4
    HX_UINT8 FCoEBootFlag;   // Harrier: 1 when the host parameter block has bit 3
    HX_UINT8 Reserved[130];
};
static_assert(sizeof(VNFU_PORT_BOOT_INFO) == 136);
static_assert(offsetof(VNFU_PORT_BOOT_INFO, ISCSIBootMode) == 4);
static_assert(offsetof(VNFU_PORT_BOOT_INFO, FCoEBootFlag) == 5);

// Region 0x65 holds one 1024-byte block per port 0-3; the flags word is the
// little-endian u16 at 0x3B0 of the port's block.
inline constexpr HX_UINT32 kVnfuPortBlockSize = 1024;
inline constexpr HX_UINT32 kVnfuPortFlagsOffset = 0x3B0;
inline constexpr HX_UINT32 kVnfuMaxBootMode = 4;
inline constexpr HX_UINT32 kVnfuHostParamBlock = 0x100;
inline constexpr HX_UINT16 kVnfuFcoeBootBit = 0x0008;

// 0; 27 (null record); 2 (device not in the table or of no known family);
// the status of a failed region buffer or read. A port outside 0-3 reads as
// flags 0xFF00, mode 4 with status 0. A region 0x65 too short for the port's
// flags word leaves flags and mode 0.
HX_UINT32 vnfuGetPortBootInfo(void* context, HX_UINT32 deviceId, HX_UINT32 physicalPort, VNFU_PORT_BOOT_INFO* info);

}  // namespace hxm
