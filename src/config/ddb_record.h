// The firmware's target entry (FW_DDB) and what the library needs to know
// about it: sizes, the flash cookie, the places of the fields it reads itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hxm/hxm.h"
#include "hxm/hxm_targets.h"

namespace hxm {

// A RAM transfer carries 464 bytes of the entry; a flash entry is 512.
inline constexpr std::size_t kFwDdbRamSize = 0x1D0;
inline constexpr std::size_t kFwDdbFlashSize = 512;
inline constexpr std::size_t kDdbEntryRecordSize = sizeof(DDB_ENTRY);
static_assert(kDdbEntryRecordSize == 526);

// FW_DDB fields read by the library itself.
inline constexpr std::size_t kFwOptions = 0x000;
inline constexpr std::size_t kFwDdb008 = 0x008;
inline constexpr std::size_t kFwTargetAddr = 0x030;
inline constexpr std::size_t kFwTargetName = 0x0C0;
inline constexpr std::size_t kFwTargetNameSize = 224;
inline constexpr std::size_t kFwFlashDdbIndex = 0x1C0;
inline constexpr std::size_t kFwChapIndex = 0x1C2;
// Flash-only trailer.
inline constexpr std::size_t kFwFlashCookie = 0x1FC;
inline constexpr std::size_t kFwFlashLength = 0x1FE;
inline constexpr HX_UINT16 kFlashDdbCookie = 0x9034;

// Flash entries per 16 KB chunk of a scan.
inline constexpr HX_UINT32 kFlashChunkSize = 16384;
inline constexpr HX_UINT32 kDdbsPerChunk = kFlashChunkSize / kFwDdbFlashSize;
static_assert(kDdbsPerChunk == 32);

// Flash layout slot of the target-entry region (region code 0x6A).
inline constexpr HX_UINT32 kSlotTargetEntries = 3;
inline constexpr HX_UINT8 kRegionTargetEntries = 0x6A;

// Feature mask bits of the target database.
inline constexpr HX_UINT32 kFeature1RelativeFlashDdb = 0x08;  // FeatureMask1: flash entries via 0x8A
inline constexpr HX_UINT32 kMaskAllFlashRead = 0x20;          // featureMask2: scan every chunk
inline constexpr HX_UINT32 kMaskDisableSleepBetweenFlash = 0x40;  // featureMask2: no pause between chunks
inline constexpr HX_UINT32 kFlashChunkPauseMs = 100;

// Failure flags of a save, and the status each combination gives.
inline constexpr HX_UINT8 kDdbFailLogout = 0x01;
inline constexpr HX_UINT8 kDdbFailRam = 0x02;
inline constexpr HX_UINT8 kDdbFailFlash = 0x04;
HX_UINT32 DdbFailureStatus(HX_UINT8 flags);

// True for the FlashDDBIndex values that name no flash copy.
bool IsNoFlashIndex(HX_UINT16 index);

// IPv6-capable: model 0x6132 or a later series.
bool IsIpv6CapableModel(HX_UINT32 model);

// A view of a DDB_ENTRY as bytes, for the translation's offset tables.
inline std::uint8_t* Bytes(DDB_ENTRY* entry) { return reinterpret_cast<std::uint8_t*>(entry); }
inline const std::uint8_t* Bytes(const DDB_ENTRY* entry) { return reinterpret_cast<const std::uint8_t*>(entry); }

}  // namespace hxm
