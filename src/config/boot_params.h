// The places of a port's boot settings and the adapter parameters: the
// iSCSI parameters flash region of the later series (its first 2048 bytes
// checked by a 16-bit sum) and the first-series NVRAM fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/flash_layout.h"
#include "hxm/hxm.h"

namespace hxm {

inline constexpr HX_UINT32 kParamsSlot = 0;        // region 0x65 in both slot lists
inline constexpr std::size_t kParamsBlockSize = 2048;
inline constexpr std::size_t kParamsAlias = 159;
inline constexpr std::size_t kParamsChecksum = 2046;
inline constexpr std::size_t kParamsBootBlock = 944;
inline constexpr std::size_t kParamsPortStride = 1024;
inline constexpr std::size_t kBootBlockSize = 20;

// 16-bit word sum of a buffer, negated. HX_STATUS_INVALID_PARAMETER for a
// null buffer or a length that is 0 or odd.
HX_UINT32 vnutil_bufferCheckSum(const void* buffer, HX_UINT32 length, HX_UINT16* checksum);

// The layout entry of the iSCSI parameters region when it holds at least
// `needed` bytes: the lookup's status, HX_STATUS_FU_REGION_NOT_FOUND when
// the layout has no such region (no read or write at address 0), or
// HX_STATUS_DATA_UNDERRUN when the region is shorter.
HX_UINT32 ParamsRegion(HX_UINT32 handle, std::size_t needed, HX_FLT_ENTRY* entry);

// Reads the first 2048 bytes of the region into block; writes them back
// with a new checksum (options 3). traceName: for the lines.
HX_UINT32 ReadParamsBlock(HX_UINT32 handle, const HX_FLT_ENTRY& entry, std::uint8_t* block);
HX_UINT32 WriteParamsBlock(HX_UINT32 handle, const HX_FLT_ENTRY& entry, std::uint8_t* block);
// Stores the checksum at 2046 (tracing the prior and the new one).
HX_UINT32 SealParamsBlock(HX_UINT32 handle, std::uint8_t* block);

// The boot block of the handle's port.
HX_UINT32 vnutil_GetBootcodeInfo(HX_UINT32 handle, BOOT_BLOCK* out);
// The boot code's type, version and version text (80 bytes or null).
HX_UINT32 vnutil_GetBootcodeVersion(HX_UINT32 handle, HX_UINT8* type, HX_UINT8* major, HX_UINT8* minor, char* text);
// The sum of (port + 1) over the board's ports that boot over FCoE, modulo 256.
HX_UINT8 PortBootSum(HX_UINT32 handle);

// The boot DHCP options between a record and an IFCB buffer of 768 bytes:
// toRecord true reads the IFCB (clamping its length bytes), false writes it.
void TranslateBootDhcp(bool toRecord, BOOTCODE_DHCP* record, std::uint8_t* ifcb);

}  // namespace hxm
