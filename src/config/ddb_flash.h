// Flash target entries: the relative method (data type 0x8A, by target ID),
// the raw method (data type 0x8E, by flash address in the target-entry
// region), the save of one entry with its write decision, and the chunked
// scan of the region. The caller holds the access mutex.
#pragma once

#include <functional>

#include "config/ddb_record.h"
#include "firmware/flash_layout.h"

namespace hxm {

// Reads `count` 512-byte flash entries from target ID firstTid on.
HX_UINT32 vnutil_GetFLASHDDB(HX_UINT32 handle, void* buffer, HX_UINT32 firstTid, HX_UINT32 count);
// Writes one 512-byte flash entry (twice on first-series adapters).
HX_UINT32 vnutil_SetFLASHDDB(HX_UINT32 handle, const void* entry, HX_UINT32 tid);

// The flash address of `length` bytes of this port's target entries from
// target ID tid on: the region of slot 3, plus maxFlashDDBs entries on the
// second port. HX_STATUS_DATA_OVERRUN when they do not lie inside the region
// (also when the adapter has no such region), so that no other region is
// ever read or written in its place.
HX_UINT32 TargetEntryAddress(HX_UINT32 handle, HX_UINT32 tid, HX_UINT32 length, HX_UINT32* address);

// Saves a record into flash entry tid and ORs kDdbFailFlash into *flags when
// that failed. HX_STATUS_INVALID_PARAMETER, with nothing sent and no flag,
// for a target ID outside the flash table or a RAM-only record;
// HX_STATUS_NO_MEMORY; else 0.
HX_UINT32 SetFlashDDBEntry(HX_UINT32 handle, const DDB_ENTRY* entry, HX_UINT32 tid, HX_UINT8* flags);

// The chunked scan of this port's flash entries: chunkCount reads of 16 KB,
// onValid for every entry with the flash cookie, onChunk after every chunk
// (chunk number, valid entries in it), the pause of 100 ms after a chunk with
// the trace line of the caller. Ends early after a chunk
// without valid entries unless featureMask2 asks for every chunk. 0, or the
// status of the region lookup, the allocation or the first failed read.
enum class FlashScanCaller { FlashDdbs, TargetIdList };
struct FlashScan {
    HX_UINT32 chunkCount = 0;
    FlashScanCaller caller = FlashScanCaller::FlashDdbs;
    std::function<void(HX_UINT32 tid, const std::uint8_t* entry)> onValid;
    std::function<void(HX_UINT32 chunk, HX_UINT32 validInChunk)> onChunk;
};
HX_UINT32 RunFlashScan(HX_UINT32 handle, const FlashScan& scan);

// True when a 512-byte flash entry carries the valid cookie.
bool IsValidFlashEntry(const std::uint8_t* entry);

}  // namespace hxm
