// Flash target entries: relative and raw access, the save of one entry and
// the chunked scan.
#include "config/ddb_flash.h"

#include <cstring>

#include "config/ddb_translate.h"
#include "firmware/data_passthru.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "osdep/osd.h"

namespace hxm {
namespace {

// A write request carries one of these options: first-series adapters take an entry in two
// requests, option 1 and then option 2, while the other relative writes and the raw write use the
// single option 3.
constexpr HX_UINT32 kOptGen1First = 1;
constexpr HX_UINT32 kOptGen1Commit = 2;
constexpr HX_UINT32 kOptWholeWrite = 3;
constexpr HX_UINT32 kFlashEntrySize = static_cast<HX_UINT32>(kFwDdbFlashSize);

// Chooses the route of a flash write: by target ID on adapters before the second series, or on any
// adapter while kFeature1RelativeFlashDdb is set in FeatureMask1, and by raw address otherwise.
// OverlayFlashCopy in ddb_initial.cpp tests the inverse condition for its read, so the two must
// change together.
bool UsesRelativeFlash(const GlobalDevice& device) {
    return !vnutil_IsGen2OrLater(device.hbaModel) || (FeatureMask1.load() & kFeature1RelativeFlashDdb) != 0;
}

HX_UINT32 WriteRawFlashEntry(HX_UINT32 handle, const std::uint8_t* entry, HX_UINT32 tid) {
    HX_UINT32 address = 0;
    // The lookup comes before the write, so an entry that would lie outside the target-entry
    // region ends here with nothing written.
    if (const HX_UINT32 status = TargetEntryAddress(handle, tid, kFlashEntrySize, &address); status != 0) {
        return status;
    }
    const HX_UINT32 status = SetDataPassthru(handle, HX_DATA_RAW_FLASH, kFlashEntrySize, kOptWholeWrite, address, entry);
    if (status != 0) {
        HXTRACE(handle, HX_TRACE_ERROR, "SetFlashDDBEntry (New Raw Flash Method): set passthru failed, rc = %x\n",
                status);
    }
    return status;
}

// Called once the pause is over. The two messages differ only in the HXGetTargetIDList prefix,
// which tells the scans of the two callers apart in a trace.
void TracePause(HX_UINT32 handle, FlashScanCaller caller, HX_UINT32 chunk) {
    const int num = static_cast<int>(kDdbsPerChunk);
    const int delay = static_cast<int>(kFlashChunkPauseMs);
    if (caller == FlashScanCaller::TargetIdList) {
        HXTRACE(handle, HX_TRACE_INFO,
                "***##HXGetTargetIDList-Sleep Delay for FW/Drivers between flash read of DDBs num=%d, chunk=%d, "
                "delay=%d milliSeconds\n",
                num, static_cast<int>(chunk), delay);
    } else {
        HXTRACE(handle, HX_TRACE_INFO,
                "***##Sleep Delay for FW/Drivers between flash read of DDBs num=%d, chunk=%d, delay=%d milliSeconds\n",
                num, static_cast<int>(chunk), delay);
    }
}

}  // namespace

bool IsValidFlashEntry(const std::uint8_t* entry) { return LoadLe16(entry, kFwFlashCookie) == kFlashDdbCookie; }

// The buffer must hold count times 512 bytes. The request addresses entries by target ID, so no
// region lookup is needed.
HX_UINT32 vnutil_GetFLASHDDB(HX_UINT32 handle, void* buffer, HX_UINT32 firstTid, HX_UINT32 count) {
    return GetDataPassthru(handle, HX_DATA_DDB_FLASH, count * kFlashEntrySize, 0, firstTid, buffer);
}

HX_UINT32 vnutil_SetFLASHDDB(HX_UINT32 handle, const void* entry, HX_UINT32 tid) {
    const GlobalDevice* device = TableEntry(handle);
    if (device == nullptr) return HX_STATUS_INVALID_HANDLE;
    HX_UINT32 status = 0;
    if (vnutil_IsGen1Card(device->hbaModel)) {
        status = SetDataPassthru(handle, HX_DATA_DDB_FLASH, kFlashEntrySize, kOptGen1First, tid, entry);
        // The second request repeats the same entry and goes out only when the first succeeded; a
        // failure of either one is the status returned.
        if (status == 0) status = SetDataPassthru(handle, HX_DATA_DDB_FLASH, kFlashEntrySize, kOptGen1Commit, tid, entry);
    } else {
        status = SetDataPassthru(handle, HX_DATA_DDB_FLASH, kFlashEntrySize, kOptWholeWrite, tid, entry);
    }
    if (status != 0) HXTRACE(handle, HX_TRACE_ERROR, "vnutil_SetFLASHDDB: set passthru failed, rc = %x\n", status);
    return status;
}

HX_UINT32 TargetEntryAddress(HX_UINT32 handle, HX_UINT32 tid, HX_UINT32 length, HX_UINT32* address) {
    const GlobalDevice* device = TableEntry(handle);
    if (device == nullptr) return HX_STATUS_INVALID_HANDLE;
    HX_FLT_ENTRY region{};
    if (const HX_UINT32 status = GetGen2FlashLayoutEntry(handle, kSlotTargetEntries, &region, false); status != 0) {
        return status;
    }
    // On a nonzero port the entries follow the maxFlashDDBs entries of port 0. With maxFlashDDBs
    // 256 and tid 3 the offset is (256 + 3) * 512 = 0x20600. The sum is kept in 64 bits because a
    // tid of 0x800000 times 512 would wrap to 0 in 32 bits and pass the check below.
    const std::uint64_t portOffset =
        device->physicalPortNum != 0 ? static_cast<std::uint64_t>(device->maxFlashDDBs) * kFlashEntrySize : 0;
    const std::uint64_t offset = portOffset + static_cast<std::uint64_t>(tid) * kFlashEntrySize;
    // The end of the range may equal region.Size, so the last entry of the region is accepted. The
    // test covers the region as a whole and not this port's share; callers compare tid with
    // maxFlashDDBs themselves.
    if (region.RegionCode != kRegionTargetEntries || offset + length > region.Size) {
        HXTRACE(handle, HX_TRACE_ERROR,
                "Target entries at 0x%llx+0x%x lie outside the target entry region (code 0x%x, size 0x%x)\n",
                static_cast<unsigned long long>(offset), length, region.RegionCode, region.Size);
        return HX_STATUS_DATA_OVERRUN;
    }
    *address = region.Start + static_cast<HX_UINT32>(offset);
    return 0;
}

HX_UINT32 SetFlashDDBEntry(HX_UINT32 handle, const DDB_ENTRY* entry, HX_UINT32 tid, HX_UINT8* flags) {
    const GlobalDevice* device = TableEntry(handle);
    if (device == nullptr) return HX_STATUS_INVALID_HANDLE;
    // These early returns leave *flags untouched. SaveFlash in ddb_exports.cpp adds kDdbFailFlash
    // for them, except for a RAM-only record, where staying out of flash is what was asked for.
    if (static_cast<HX_INT32>(tid) < 0 || tid >= device->maxFlashDDBs || entry->SetDDBRAMOnlyFlag != 0) {
        HXTRACE(handle, HX_TRACE_WARNING,
                "SetFlashDDBEntry: possible invalid targetID = %d or RamOnly: SetDDBRAMOnlyFlag=%d.\n",
                static_cast<int>(tid), entry->SetDDBRAMOnlyFlag);
        return HX_STATUS_INVALID_PARAMETER;
    }

    ScratchBuffer copy(kFwDdbFlashSize);
    if (!copy) {
        HXTRACE(handle, HX_TRACE_ERROR, "Error Allocating Memory for Flash Info of HXGetTargetIDList(), status=0x%x\n",
                HX_STATUS_NO_MEMORY);
        return HX_STATUS_NO_MEMORY;
    }
    HX_UINT8 local = 0;
    bool writeNeeded = true;
    HXTRACE(handle, HX_TRACE_INFO,
            "HXSetDDBEntry: calling  SetFlashDDBEntry, device=%d, TID=%d to determine if flash write needed\n",
            static_cast<int>(handle), static_cast<int>(tid));
    // The present flash entry is read first, by target ID on every adapter, even where the write
    // below goes by raw address. The new values are laid over this copy, so bytes that no later
    // step sets keep what flash held. That is why a failed read also cancels the write.
    HX_UINT32 status = vnutil_GetFLASHDDB(handle, copy.data(), tid, 1);
    if (status != 0) {
        HXTRACE(handle, HX_TRACE_ERROR, "HXSetDDBEntry: Call to SetFlashDDBEntry failed (%#x)\n", status);
        local |= kDdbFailFlash;
        writeNeeded = false;
    }
    // After a failed read this value no longer matters for the decision: writeNeeded is already
    // false, and the test below can only clear it.
    const HX_UINT16 cookie = LoadLe16(copy.data(), kFwFlashCookie);
    // An inactive reserved entry that is not in flash stays out of flash.
    if (entry->State == 0 && (entry->Options & DDB_DISABLED) != 0 && cookie != kFlashDdbCookie) writeNeeded = false;
    HXTRACE(handle, HX_TRACE_INFO,
            "HXSetDDBEntry: calling  SetFlashDDBEntry-afterGet, device=%d, TID=%d, options=0x%x, state=%d, "
            "cookie=0x%x, flashUpdateRqd=%d, status=0x%x\n",
            static_cast<int>(handle), static_cast<int>(tid), entry->Options, static_cast<int>(entry->State), cookie,
            writeNeeded ? 1 : 0, status);

    if (writeNeeded) {
        // Cookie 0 takes an inactive entry out of the saved set.
        StoreLe16(copy.data(), kFwFlashCookie, entry->State != 0 ? kFlashDdbCookie : 0);
        // Cookie and length are stored here, next to the translated record; IsValidFlashEntry
        // looks at the cookie alone when the entry is read again.
        StoreLe16(copy.data(), kFwFlashLength, static_cast<HX_UINT16>(kFwDdbFlashSize));
        DdbApiToFirmware(IsIpv6CapableModel(device->hbaModel), entry, copy.data(), false);
        if (UsesRelativeFlash(*device)) {
            HXTRACE(handle, HX_TRACE_INFO, "SetFlashDDBEntry(), Set Flash DDB via relative Flash (old Gen1 Std)\n");
            status = vnutil_SetFLASHDDB(handle, copy.data(), tid);
        } else {
            status = WriteRawFlashEntry(handle, copy.data(), tid);
        }
        HXTRACE(handle, HX_TRACE_INFO,
                "HXSetDDBEntry: calling  SetFlashDDBEntry-afterFlashwrite, device=%d, TID=%d, status=0x%x\n",
                static_cast<int>(handle), static_cast<int>(tid), status);
        if (status != 0) {
            HXTRACE(handle, HX_TRACE_ERROR, "HXSetDDBEntry: Call to SetFlashDDBEntry failed (%#x)\n", status);
            local |= kDdbFailFlash;
        }
    }
    *flags |= local;
    HXTRACE(handle, HX_TRACE_INFO, "Exit: SetFlashDDBEntry: ret = %x\n", 0u);
    // A failed read or write is reported only through kDdbFailFlash in *flags, so a caller must
    // pass the flags to DdbFailureStatus as well as test this return value.
    return 0;
}

HX_UINT32 RunFlashScan(HX_UINT32 handle, const FlashScan& scan) {
    // An empty scan succeeds before the region lookup, so it returns 0 even on an adapter without
    // a target-entry region.
    if (scan.chunkCount == 0) return 0;
    HX_UINT32 address = 0;
    // The whole scan lies inside this port's part of the region.
    if (const HX_UINT32 status = TargetEntryAddress(handle, 0, scan.chunkCount * kFlashChunkSize, &address);
        status != 0) {
        return status;
    }
    ScratchBuffer chunk(kFlashChunkSize);
    if (!chunk) {
        HXTRACE(handle, HX_TRACE_ERROR, "Error Allocating Memory for Flash Info of HXGetTargetIDList(), status=0x%x\n",
                HX_STATUS_NO_MEMORY);
        return HX_STATUS_NO_MEMORY;
    }
    // The mask is loaded once, so a change made during the scan does not affect the chunks still
    // to come.
    const HX_UINT32 mask2 = featureMask2.load();
    for (HX_UINT32 c = 0; c < scan.chunkCount; ++c) {
        // One buffer serves all chunks; clearing it keeps entries of the previous chunk, cookies
        // included, from being taken for entries of this one.
        std::memset(chunk.data(), 0, kFlashChunkSize);
        const HX_UINT32 status =
            GetDataPassthru(handle, HX_DATA_RAW_FLASH, kFlashChunkSize, 0, address + c * kFlashChunkSize, chunk.data());
        if (status != 0) {
            HXTRACE(handle, HX_TRACE_ERROR, "Error Reading HXGetTargetIDList() DDBs in Flash, status=0x%x\n", status);
            // Entries of earlier chunks have already gone to onValid, so a caller may hold a
            // partial list together with this error.
            return status;
        }
        HX_UINT32 valid = 0;
        for (HX_UINT32 i = 0; i < kDdbsPerChunk; ++i) {
            const std::uint8_t* entry = chunk.data() + i * kFwDdbFlashSize;
            if (!IsValidFlashEntry(entry)) continue;
            ++valid;
            // The target ID follows from the position: with 32 entries in a chunk, entry 5 of
            // chunk 2 is target ID 2 * 32 + 5 = 69. The entry pointer is good only during the
            // call, because the next read reuses the buffer.
            if (scan.onValid) scan.onValid(c * kDdbsPerChunk + i, entry);
        }
        // Called for an empty chunk too, before the early end below, so the callback also sees the
        // chunk that stops the scan.
        if (scan.onChunk) scan.onChunk(c, valid);
        if (valid == 0 && (mask2 & kMaskAllFlashRead) == 0) break;
        if ((mask2 & kMaskDisableSleepBetweenFlash) == 0) {
            // The pause also follows the last chunk, but not an empty chunk that ended the scan.
            // The caller holds the access mutex throughout, so a long scan keeps other users
            // waiting.
            OSD_Sleep(kFlashChunkPauseMs);
            TracePause(handle, scan.caller, c);
        }
    }
    return 0;
}

}  // namespace hxm
