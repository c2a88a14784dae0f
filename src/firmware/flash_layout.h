// The flash layout table, its per-adapter cache of 52 slots, region reads and
// writes, firmware-image areas and NVRAM.
#pragma once

#include <cstddef>

#include "hxm/hxm.h"

namespace hxm {

#pragma pack(push, 1)
struct HX_FLT_ENTRY {
    HX_UINT8 RegionCode;
    HX_UINT8 Reserved1;
    HX_UINT8 Attribute;
    HX_UINT8 Reserved2;
    HX_UINT32 Size;
    HX_UINT32 Start;
    HX_UINT32 End;
};
#pragma pack(pop)
static_assert(sizeof(HX_FLT_ENTRY) == 16);

inline constexpr HX_UINT32 kFltHeaderAddress = 0x3F1000;
inline constexpr HX_UINT32 kFltEntriesAddress = 0x3F1008;
inline constexpr unsigned kFltSlots = 52;
inline constexpr unsigned kFltEndSlot = 51;
inline constexpr HX_UINT8 kRegionBoardConfig = 0x71;  // slot 25
inline constexpr HX_UINT8 kRegionVpd = 0x81;          // slot 20
inline constexpr HX_UINT8 kRegionChap = 0x63;
inline constexpr unsigned kSlotBoardConfig = 25;
inline constexpr unsigned kSlotVpd = 20;

extern const HX_UINT8 Gen2RegionList[kFltSlots];
extern const HX_UINT8 Gen3RegionList[kFltSlots];

// Fills the slots of a region list from the entries of a layout table as read
// from flash (listBytes bytes of 16-byte entries; a shorter tail is ignored),
// the first entry of each code winning. An entry outside the flash, or whose
// size disagrees with its start and end, stops the fill: ok is false and bad
// holds that entry; slots filled before it are left as they are.
struct FlashLayoutFill {
    bool ok = true;
    HX_FLT_ENTRY bad{};
};
FlashLayoutFill FillFlashLayoutSlots(const HX_UINT8* list, std::size_t listBytes, const HX_UINT8* regionList,
                                     HX_FLT_ENTRY* slots);

HX_UINT32 updateGen2FlashLayoutTable(HX_UINT32 handle);
HX_UINT32 GetGen2FlashLayoutTable(HX_UINT32 handle, HX_UINT32 bufferSize, HX_FLT_ENTRY* buffer, HX_UINT32* count,
                                  bool force);
HX_UINT32 GetGen2FlashLayoutEntry(HX_UINT32 handle, HX_UINT32 slot, HX_FLT_ENTRY* entry, bool force);
HX_UINT32 FindFlashLayoutSlot(HX_UINT32 handle, HX_UINT8 regionCode);
HX_UINT32 vnutil_GetRegionBySlot(HX_UINT32 handle, HX_UINT32 slot, HX_UINT8* regionCode, HX_FLT_ENTRY* entry);
// Gen2 slot (0..50) to region code; HX_STATUS_INVALID_PARAMETER otherwise.
HX_UINT32 vnutil_Gen2SlotToRegionCode(HX_UINT32 slot, HX_UINT8* regionCode);
// Region codes the slot lists cannot hold (0xA3, 0xB1), and their entry found
// in the flash layout table in flash (uncached): 0, or a read failure, or
// HX_STATUS_INVALID_PARAMETER when the table does not hold the code.
bool vnutil_IsUnslottedRegion(HX_UINT8 regionCode);
HX_UINT32 vnutil_FindUnslottedRegion(HX_UINT32 handle, HX_UINT8 regionCode, HX_FLT_ENTRY* entry);
// Forgets an adapter's cached layout (when its table entry is given to another adapter).
void ClearFlashLayoutCache(HX_UINT32 handle);

HX_UINT32 vnutil_GetFlashRegion(HX_UINT32 handle, HX_UINT8 regionCode, HX_UINT32 bufferSize, HX_UINT32 offset,
                                bool verbose, void* buffer);
HX_UINT32 vnutil_setFlashRegion(HX_UINT32 handle, HX_UINT8 regionCode, HX_UINT32 length, HX_UINT32 offset,
                                bool verbose, const void* buffer);
// Wrappers with offset 0 and verbose off.
HX_UINT32 vnutil_ReadFlashRegion(HX_UINT32 handle, HX_UINT8 regionCode, HX_UINT32 bufferSize, void* buffer);
HX_UINT32 vnutil_WriteFlashRegion(HX_UINT32 handle, HX_UINT8 regionCode, HX_UINT32 length, const void* buffer);

// Reads a firmware-image area into a legacy data passthru record (16400 bytes).
HX_UINT32 vnutil_GetFLASH(HX_UINT32 handle, void* legacyRecord);
// Reads adapter NVRAM through mailbox command 0x78. Takes the access mutex.
HX_UINT32 vnutil_GetHBA_NVRAM(HX_UINT32 handle, void* buffer, HX_UINT32 size, HX_UINT32 offset);

}  // namespace hxm
