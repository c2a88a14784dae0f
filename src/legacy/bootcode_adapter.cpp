// The adapter's boot code: finding an image by code type or position, reading
// it back, checking every image's checksum (HXChecksumBootCode), and the
// first-series boot code erase (HXEraseBootCode).
#include <algorithm>
#include <cstring>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/core_alloc.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "legacy/bootcode_image.h"
#include "legacy/fw_download.h"
#include "osdep/osd.h"

namespace hxm {
namespace {

// Layout cache slot of the iSCSI boot code region (code 0x4F) in both slot lists.
constexpr HX_UINT32 kBootcodeRegionSlot = 9;
// Applied after each chunk read in vnutil_GetBootCodeImage, the last one included. An image of 1
// MB is 64 chunks of 16384 bytes, so the pauses alone take 6.4 seconds.
constexpr HX_UINT32 kChunkPauseMs = 100;
// Bit of featureMask2 that turns the pause between chunk reads off when it is set.
constexpr HX_UINT32 kMaskDisableSleepBetweenFlash = 0x40;

// A handle without a table entry gives false, so it looks like a first-series adapter here.
// Callers that need a valid handle must check that on their own.
bool IsGen2OrLaterAdapter(HX_UINT32 handle) {
    const GlobalDevice* device = TableEntry(handle);
    return device != nullptr && vnutil_IsGen2OrLater(device->hbaModel);
}

// When the layout lookup fails the result is all zeros. Callers rely on Size 0 to mean that there
// is no region to read.
HX_FLT_ENTRY BootcodeRegion(HX_UINT32 handle) {
    HX_FLT_ENTRY entry{};
    if (GetGen2FlashLayoutEntry(handle, kBootcodeRegionSlot, &entry, false) != 0) entry = HX_FLT_ENTRY{};
    return entry;
}

// Shared exit of the search: a missing image, an unreadable header and the end of the area all
// give the same trace and the same status.
HX_UINT32 NotFound(HX_UINT32 handle) {
    HXTRACE(handle, HX_TRACE_INFO, "Exit - ERROR Image not found?: vnutil_GetBootcodeHeaderByTypeOrPosition\n");
    return kBootcodeNotFound;
}

// Reads the header of the image at imageOffset into header; the bytes read, or
// a status in rc.
HX_UINT32 ReadAdapterHeader(HX_UINT32 handle, bool gen2, HX_UINT32 imageOffset, HX_UINT8 (&header)[kBootcodeHeaderReadSize],
                            HX_UINT32& rc) {
    // Cleared first so that a read shorter than the buffer leaves zeros behind it and not old
    // stack bytes.
    std::memset(header, 0, sizeof header);
    rc = 0;
    // First-series adapters are read by offset inside the boot code area. Each read failure is
    // folded into one general status; the original code appears only in the trace.
    if (!gen2) {
        rc = GetDataPassthru(handle, HX_DATA_BOOTCODE, kBootcodeHeaderReadSize, 0, imageOffset, header);
        if (rc != 0) {
            HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetBootcodeHeaderByTypeOrPosition: get passthru failed, rc = %x\n",
                    rc);
            rc = HX_STATUS_DRIVER_UNKNOWN_ERROR;
            return 0;
        }
        return kBootcodeHeaderReadSize;
    }
    // This branch reads at the start of the region and does not use imageOffset. That matches the
    // search, which gives up after the first image on these adapters.
    const HX_FLT_ENTRY region = BootcodeRegion(handle);
    HXTRACE(handle, HX_TRACE_INFO,
            "vnutil_GetBootcodeHeaderByTypeOrPosition \n  iSCSI Boot Region=0x%x\n  RegionLength=0x%x\n  StartAddr=0x%x\n",
            kBootcodeRegionSlot, region.Size, region.Start);
    // A region smaller than 120 bytes limits the read: a Size of 64 reads 64 bytes. The count is
    // returned so that the header parser does not look past them.
    const HX_UINT32 readSize = std::min(kBootcodeHeaderReadSize, region.Size);
    HXTRACE(handle, HX_TRACE_INFO, "vnutil_GetBootcodeHeaderByTypeOrPosition-Read Size=0x%x\n", readSize);
    // A failed layout lookup also ends up here, because BootcodeRegion then reports Size 0.
    if (readSize == 0) {
        HXTRACE(handle, HX_TRACE_ERROR,
                "Error Reading Harrier iSCSI Bootcode region in Flash, no data?, status=0x%x\n",
                HX_STATUS_BOOTCODE_NOT_LOADED);
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetBootcodeHeaderByTypeOrPosition: get passthru failed, rc = %x\n",
                HX_STATUS_BOOTCODE_NOT_LOADED);
        rc = HX_STATUS_DRIVER_UNKNOWN_ERROR;
        return 0;
    }
    // The read status is passed on as it is, unlike in the first-series branch.
    rc = GetDataPassthru(handle, HX_DATA_RAW_FLASH, readSize, 0, region.Start, header);
    if (rc != 0) {
        HXTRACE(handle, HX_TRACE_ERROR, "Error Reading iSCSI Bootcode region in Flash, status=0x%x\n", rc);
        return 0;
    }
    return readSize;
}

}  // namespace

// Walks the images from offset 0, reading one header per turn and stepping by its image length. A
// type of 0 or more selects by code type and position is then ignored; a negative type selects by
// position.
HX_UINT32 vnutil_GetBootcodeHeaderByTypeOrPosition(HX_UINT32 handle, HX_BOOTCODE_HDR_VALS* values, HX_INT32 type,
                                                   HX_INT32 altType, HX_INT32 position, HX_UINT32* offset) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_GetBootcodeHeaderByTypeOrPosition\n");
    if (values == nullptr || offset == nullptr) return HX_STATUS_INVALID_PARAMETER;
    if (TableEntry(handle) == nullptr) return HX_STATUS_INVALID_HANDLE;
    const bool gen2 = IsGen2OrLaterAdapter(handle);
    HX_UINT32 imageOffset = 0;
    HX_INT32 count = 0;
    // The walk ends even if no image carries the last-image flag. The header parser refuses a zero
    // length, so each turn moves on by at least 512 bytes until the area limit stops it.
    for (;;) {
        // The area ends where the data type word can no longer address it.
        if (!gen2 && imageOffset + kBootcodeHeaderReadSize > kBootcodeAreaLimit) return NotFound(handle);
        HX_UINT8 header[kBootcodeHeaderReadSize];
        HX_UINT32 rc = 0;
        const HX_UINT32 got = ReadAdapterHeader(handle, gen2, imageOffset, header, rc);
        // A failed read keeps its own status, while bytes that are no header count as the end of
        // the images. HXChecksumBootCode depends on this difference.
        if (rc != 0) return rc;
        HX_BOOTCODE_HDR_VALS found;
        if (vnutil_getBootcodeHeaderVals(handle, header, got, &found) != 0) return NotFound(handle);
        // The pointers would point into this call's buffer.
        found.pBootcodeHdr = nullptr;
        found.pPciData = nullptr;
        bool match = false;
        if (type >= 0) {
            // CodeType is 0 to 255, so an altType of kSelectNone (-1) can never match and simply
            // switches the alternative off.
            match = found.CodeType == type || found.CodeType == altType;
            if (match) HXTRACE(handle, HX_TRACE_INFO, "Exit w/Image type >=0: vnutil_GetBootcodeHeaderByTypeOrPosition\n");
        } else if (count == position) {
            match = true;
            HXTRACE(handle, HX_TRACE_INFO, "Exit w/ImagePos==imageCount: vnutil_GetBootcodeHeaderByTypeOrPosition\n");
        } else {
            // Positions count from 0. For position 2 the first two images raise count to 2 and the
            // third one matches.
            ++count;
        }
        // The outputs are written on a match only, so after any other result they still hold what
        // the caller put there.
        if (match) {
            *values = found;
            *offset = imageOffset;
            return 0;
        }
        imageOffset += found.ImageLength;
        // Tested after the match, so the last image itself can still be found. On later adapters
        // the walk stops after one image, which makes position 0 the only one that succeeds.
        if (gen2 || (found.Indicator & kIndicatorLastImage) != 0) return NotFound(handle);
    }
}

// Runs the header search to learn offset and length, checks that the image lies inside the area,
// then reads it chunk by chunk into a new buffer. The buffer passes to the caller only when every
// chunk was read.
HX_UINT32 vnutil_GetBootCodeImage(HX_UINT32 handle, HX_UINT8** image, HX_UINT32* imageLength, HX_INT32 type,
                                  HX_INT32 altType, HX_INT32 position, HX_UINT32* searchStatus) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_GetBootCodeImage\n");
    if (searchStatus != nullptr) *searchStatus = 0;
    if (image == nullptr || imageLength == nullptr) return HX_STATUS_INVALID_PARAMETER;
    *image = nullptr;
    *imageLength = 0;
    // With both selectors negative no image could match, and the search would read headers for
    // nothing. *searchStatus stays 0 in this case.
    if (type < 0 && position < 0) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_GetBootCodeImage: invalide imageType or position\n");
        return kBootcodeNotHeader;
    }
    HX_BOOTCODE_HDR_VALS values;
    HX_UINT32 offset = 0;
    const HX_UINT32 search = vnutil_GetBootcodeHeaderByTypeOrPosition(handle, &values, type, altType, position, &offset);
    if (search != 0) {
        // The return value is the same for every failed search, so this is how a caller tells a
        // missing image from a failed read.
        if (searchStatus != nullptr) *searchStatus = search;
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_GetBootCodeImage: get bootcode header failed\n");
        return kBootcodeNotHeader;
    }
    // The search hands back only header values and an offset, so the region start and size are
    // looked up again for the bounds check and the reads.
    const bool gen2 = IsGen2OrLaterAdapter(handle);
    const HX_FLT_ENTRY region = gen2 ? BootcodeRegion(handle) : HX_FLT_ENTRY{};
    // The length is whatever the header claims, so the end is checked before allocating. On a
    // first-series adapter an image of 0x400 bytes at 0xFFFE00 would end at 0x1000200, past the
    // limit of 0x1000000, and is refused.
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + values.ImageLength;
    if (end > (gen2 ? region.Size : kBootcodeAreaLimit)) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_GetBootCodeImage: image of 0x%x bytes at 0x%x runs past the boot code area\n",
                values.ImageLength, offset);
        if (searchStatus != nullptr) *searchStatus = kBootcodeNotFound;
        return kBootcodeNotHeader;
    }
    auto* buffer = static_cast<HX_UINT8*>(CoreAllocZeroed(values.ImageLength));
    if (buffer == nullptr) return HX_STATUS_NO_MEMORY;
    const bool pause = (featureMask2.load() & kMaskDisableSleepBetweenFlash) == 0;
    // An image of 40960 bytes is read as 16384, 16384 and 8192. The counter k serves the trace
    // only.
    for (HX_UINT32 k = 0, done = 0; done < values.ImageLength; ++k, done += kBootcodeChunkSize) {
        const HX_UINT32 length = std::min(kBootcodeChunkSize, values.ImageLength - done);
        HX_UINT32 rc = 0;
        if (gen2) {
            rc = GetDataPassthru(handle, HX_DATA_RAW_FLASH, length, 0, region.Start + offset + done, buffer + done);
            if (rc != 0) HXTRACE(handle, HX_TRACE_ERROR, "Error Reading iSCSI Bootcode region in Flash, status=0x%x\n", rc);
        } else {
            rc = GetDataPassthru(handle, HX_DATA_BOOTCODE, length, 0, offset + done, buffer + done);
            if (rc != 0) {
                HXTRACE(handle, HX_TRACE_ERROR, "Error in getting full bios...%d\n", static_cast<int>(rc));
                rc = HX_STATUS_DRIVER_UNKNOWN_ERROR;
            }
        }
        if (rc != 0) {
            // No partial image leaves this function: the buffer is released here and *image is
            // still null.
            CoreFree(buffer);
            return rc;
        }
        if (pause) {
            OSD_Sleep(kChunkPauseMs);
            HXTRACE(handle, HX_TRACE_INFO,
                    "***##Sleep Delay for FW/Drivers between flash read of BootCode chunk=%d, delay=%d milliSeconds\n",
                    static_cast<int>(k), static_cast<int>(kChunkPauseMs));
        }
    }
    *image = buffer;
    *imageLength = values.ImageLength;
    // Success has two values, 0 and kBootcodeLastImage. A caller must accept both, and must free
    // the buffer in both cases.
    const HX_UINT32 result = (values.Indicator & kIndicatorLastImage) != 0 ? kBootcodeLastImage : 0;
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetBootCodeImage: ret = 0x%x\n", result);
    return result;
}

// Fetches the images by position, 0, 1, 2 and so on, and sums each one until the last image, the
// first bad checksum or a failed fetch. On first-series adapters each fetch searches from the
// start again, so three images cost six header reads.
extern "C" HXM_API HX_UINT32 HXM_CALL HXChecksumBootCode(HX_UINT32 handle) {
    HX_EXPORT_FRAME(f, "HXChecksumBootCode", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE, "Exit: HXChecksumBootCode, statusRet = %#x\n",
                                        HX_STATUS_INVALID_HANDLE);
    const bool gen2 = IsGen2OrLaterAdapter(handle);
    HX_UINT32 result = 0;
    for (HX_INT32 position = 0;; ++position) {
        HX_UINT8* image = nullptr;
        HX_UINT32 length = 0;
        HX_UINT32 search = 0;
        const HX_UINT32 rc = vnutil_GetBootCodeImage(handle, &image, &length, kSelectNone, kSelectNone, position, &search);
        if (rc == 0 || rc == kBootcodeLastImage) {
            result = vnutil_bootCodeCheckSum(handle, image, length);
            CoreFree(image);
            // The first bad image decides the result; images behind it are not read.
            if (rc == kBootcodeLastImage || result != 0) break;
            continue;
        }
        // The image at this position cannot be had: the walk ends here.
        if (rc != kBootcodeNotHeader) {
            result = rc;  // read failure or no memory
        } else if (search != kBootcodeNotFound) {
            result = search;  // the search's read failure
        } else if (position == 0) {
            // An image that runs past the area also arrives here when it is the first one, since
            // the image read reports it as not found.
            result = HX_STATUS_BOOTCODE_NOT_LOADED;  // no boot code image at all
        } else if (gen2) {
            // Only the first image of the boot code region can be reached.
            f.Trace(HX_TRACE_INFO, "HXChecksumBootCode: images after the first are not checked on this adapter\n");
        } else {
            // The image before said more follow, but none is there.
            result = HX_STATUS_BOOTCODE_CHECKSUM;
        }
        break;
    }
    return f.Exit(result, "Exit: HXChecksumBootCode, statusRet = %#x\n", result);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXEraseBootCode(HX_UINT32 handle) {
    // Tested before the export frame is set up. An unknown handle passes this test, because it has
    // no table entry, and is turned down by CheckHandle below.
    if (IsGen2OrLaterAdapter(handle)) {
        HXTRACE(handle, HX_TRACE_INFO, "Exit: HXEraseBootCode - Unsupported HBA Model %x\n", globalDevice[handle].hbaModel);
        return HX_STATUS_MODEL_NOT_SUPPORTED;
    }
    HX_EXPORT_FRAME(f, "HXEraseBootCode", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE, "Exit: HXEraseBootCode, statusRet = %#x\n",
                                        HX_STATUS_INVALID_HANDLE);
    ScratchBuffer record(kPassthruLegacySize);
    if (!record) return f.Exit(HX_STATUS_NO_MEMORY, "Exit: HXEraseBootCode, statusRet = %#x\n", HX_STATUS_NO_MEMORY);
    // Integer division: only whole chunks are sent, so the erase size has to stay a multiple of
    // the chunk size to be covered completely.
    constexpr HX_UINT32 kChunks = kBootcodeEraseSize / kGen1ChunkSize;
    HX_UINT32 rc = 0;
    // The rc test in the loop condition stops the erase at the first chunk that fails, and that
    // status is returned.
    for (HX_UINT32 i = 0; i < kChunks && rc == 0; ++i) {
        ChunkRequest chunk;
        chunk.requestType = kRequestBootcode;
        chunk.length = kGen1ChunkSize;
        // The chunk's byte offset is added to the data type word itself, so chunk 2 goes to
        // HX_DATA_BOOTCODE plus two chunk sizes.
        chunk.target = HX_DATA_BOOTCODE + i * kGen1ChunkSize;
        chunk.data = nullptr;  // zeros
        // The option is worked out from the index and the total, so both must describe the same
        // run of chunks.
        chunk.commit = ChunkCommitOption(i, kChunks);
        // The record is used again for every chunk. It has to be cleared before the selector is
        // stored, or the clearing would wipe the selector.
        std::memset(record.data(), 0, record.size());
        StoreLe32(record.data(), kPassthruSelectorOffset, kRequestBootcode);
        rc = vnutil_setFlashImage(handle, record.data(), chunk);
    }
    return f.Exit(rc, "Exit: HXEraseBootCode, statusRet = %#x\n", rc);
}

}  // namespace hxm
