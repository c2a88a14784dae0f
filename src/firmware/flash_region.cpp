// Reading and writing a flash region by its region code, in chunks of raw
// flash requests at the addresses the layout cache gives.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "ground/adapter_table.h"
#include "ground/trace.h"

namespace hxm {
namespace {

// Moves bytes between a caller's buffer and one flash region. The region code is turned into a
// start and a size, the caller's offset and length are held against that size, and the span then
// goes out as a run of raw passthru requests, lowest address first. A read that asks for too much
// is shortened, while a write that does not fit is refused before anything is sent. The first
// failing request ends either loop, and what earlier requests did stays done.
constexpr HX_UINT32 kReadChunk = 16384;
constexpr HX_UINT32 kWriteChunk = 32768;
// Two chunks of 32768 bytes make 65536, so a change to kWriteChunk has to change this count as
// well.
constexpr int kChunksPerSector = 2;  // 64 KB sectors written in two chunks
constexpr HX_UINT32 kOptFirstOfSector = 0x1;
constexpr HX_UINT32 kOptCommit = 0x2;  // last chunk of a sector or of the write
constexpr HX_UINT32 kDumpedBytes = 25;

// A handle without a table entry gives false, so the callers report it as an unsupported model and
// not as a bad handle.
bool IsGen2OrLaterHandle(HX_UINT32 handle) {
    const GlobalDevice* device = TableEntry(handle);
    return device != nullptr && vnutil_IsGen2OrLater(device->hbaModel);
}

HX_UINT32 LookUpRegion(HX_UINT32 handle, HX_UINT8 regionCode, HX_FLT_ENTRY* entry) {
    // This test must come first, because the slot lists have no slot for these codes.
    if (vnutil_IsUnslottedRegion(regionCode)) return vnutil_FindUnslottedRegion(handle, regionCode, entry);
    const HX_UINT32 slot = FindFlashLayoutSlot(handle, regionCode);
    return GetGen2FlashLayoutEntry(handle, slot, entry, false);
}

}  // namespace

HX_UINT32 vnutil_GetFlashRegion(HX_UINT32 handle, HX_UINT8 regionCode, HX_UINT32 bufferSize, HX_UINT32 offset,
                                bool verbose, void* buffer) {
    HXTRACE(handle, HX_TRACE_INFO, "Enter: vnutil_GetFlashRegion\n");
    // The CHAP region holds secrets: whoever reads it, its bytes stay out of the trace.
    ScopedDataDumpOff secrets(regionCode == kRegionChap);
    // Checked before the lookup, since LookUpRegion goes through the Gen2 layout functions.
    if (!IsGen2OrLaterHandle(handle)) {
        HXTRACE(handle, HX_TRACE_ERROR, "Exit: vnutil_GetFlashRegion - NON-VALID Adapter TYPE: ret = 0x%x\n",
                HX_STATUS_MODEL_NOT_SUPPORTED);
        return HX_STATUS_MODEL_NOT_SUPPORTED;
    }
    HX_FLT_ENTRY entry{};
    if (const HX_UINT32 status = LookUpRegion(handle, regionCode, &entry); status != 0) {
        HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetFlashRegion - Unable to get FLT Entry: ret = 0x%x\n", status);
        return status;
    }
    // Until the offset check below has passed, this sum goes only into trace lines.
    const HX_UINT32 startAddress = entry.Start + offset;
    if (verbose) {
        HXTRACE(handle, HX_TRACE_INFO,
                "****iSCSI VNFU-GetFlash Device=%d, Region=0x%x, RegionStartAddress=0x%x, RegionLength=0x%x, "
                "RegionEndAddr=0x%x\n",
                static_cast<int>(handle), regionCode, entry.Start, entry.Size, entry.End);
        HXTRACE(handle, HX_TRACE_INFO,
                "****iSCSI VNFU-GetFlash Device=%d,              WriteStartAddr    =0x%x, WriteLength =0x%x,  "
                "WriteEndAddr=0x%x\n",
                static_cast<int>(handle), startAddress, bufferSize, startAddress + bufferSize - 1);
    }
    HXTRACE(handle, HX_TRACE_INFO, "vnutil_GetFlashRegion - Region=0x%x, StartAddr=0x%x, RegionLen=0x%x, RelOffset=0x%x\n",
            regionCode, entry.Start, entry.Size, offset);
    // A null buffer is refused only after the lookup, so the region's size still reaches the
    // trace; the caller gets the status alone.
    if (buffer == nullptr) {
        HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetFlashRegion, RegionSize=0x%x - buffer is NULL\n", entry.Size);
        return HX_STATUS_BUFFER_TOO_SMALL;
    }
    // The read ends at the region's end: an offset into the region leaves
    // that much less to read.
    if (offset > entry.Size) {
        HXTRACE(handle, HX_TRACE_ERROR, "Exit: vnutil_GetFlashRegion, RelOffset=0x%x beyond RegionSize=0x%x\n", offset,
                entry.Size);
        return HX_STATUS_INVALID_PARAMETER;
    }
    // Cannot wrap, because the offset is at most the size here. With size 0x10000, offset 0xC000
    // and a 0x8000 buffer, 0x4000 bytes are left to read. An offset equal to the size gives length
    // 0: no request is sent and the result is 0.
    HX_UINT32 length = entry.Size - offset;
    if (bufferSize < length) {
        HXTRACE(handle, HX_TRACE_INFO,
                "vnutil_GetFlashRegion, RegionSize=0x%x - buffer too small=0x%x, Limiting the size of Region Read\n",
                entry.Size, bufferSize);
        // The shortened read still returns 0, so a caller that needs the whole region must pass a
        // buffer of at least the size less the offset.
        length = bufferSize;
    }

    auto* out = static_cast<std::uint8_t*>(buffer);
    // Clears the full bufferSize and not just length, so the bytes past the region's end come back
    // as zero. The buffer must really hold bufferSize bytes.
    std::memset(out, 0, bufferSize);
    HX_UINT32 address = startAddress;
    HX_UINT32 done = 0;
    for (int chunkNum = 0; done < length; ++chunkNum) {
        // A length of 0xA000 is read as 0x4000, 0x4000 and 0x2000.
        const HX_UINT32 chunk = std::min(length - done, kReadChunk);
        HXTRACE(handle, HX_TRACE_INFO,
                "ReadFlashRegion:ChunkNum=%d, ChunkSize=0x%x, CommitOpt=%d, bytesYetToSend=0x%x, offSet=0x%x, "
                "Device=%d\n",
                chunkNum, chunk, 0, length - done, address, static_cast<int>(handle));
        // A failed chunk copies nothing; the chunks before it stay in the buffer.
        const HX_UINT32 status = GetDataPassthru(handle, HX_DATA_RAW_FLASH, chunk, 0, address, out + done);
        if (status != 0) {
            HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetFlashRegion: Error Reading Flash Data, status=0x%x\n", status);
            return status;
        }
        done += chunk;
        // A full step is right even after a short chunk, because only the last chunk can be short
        // and the loop ends with it.
        address += kReadChunk;
    }

    HXTRACE(handle, HX_TRACE_INFO, "***Region=0x%x  StartAddr=0x%x; RegionLength=0x%x, RelOffset=0x%x **\n", regionCode,
            entry.Start, entry.Size, offset);
    if (HXTraceDataDumpOn()) {
        // The smaller of the two bounds keeps the dump inside the bytes just read when the read
        // was shorter than kDumpedBytes.
        for (HX_UINT32 i = 0; i < std::min(length, kDumpedBytes); ++i) {
            HXTRACE(handle, HX_TRACE_DATA, "***FlashData=0x%x  **\n", out[i]);
        }
    }
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetFlashRegion: ret = %x\n", 0u);
    return 0;
}

// Sends the caller's bytes to the region in chunks of up to 32 KB, each with option bits that mark
// where a sector begins and where it is to be committed. Unlike the read, it never shortens the
// request: the caller gets all of it sent or an error.
HX_UINT32 vnutil_setFlashRegion(HX_UINT32 handle, HX_UINT8 regionCode, HX_UINT32 length, HX_UINT32 offset,
                                bool verbose, const void* buffer) {
    HXTRACE(handle, HX_TRACE_INFO, "Enter: vnutil_setFlashRegion\n");
    ScopedDataDumpOff secrets(regionCode == kRegionChap);
    if (!IsGen2OrLaterHandle(handle)) return HX_STATUS_MODEL_NOT_SUPPORTED;

    // A failed lookup leaves the entry empty (size 0), which refuses any write.
    HX_FLT_ENTRY entry{};
    LookUpRegion(handle, regionCode, &entry);
    const HX_UINT32 startAddress = entry.Start + offset;
    if (verbose) {
        HXTRACE(handle, HX_TRACE_INFO,
                "****iSCSI VNFU-SetFlash Device=%d, Region=0x%x, RegionStartAddress=0x%x, RegionLength=0x%x, "
                "RegionEndAddr=0x%x\n",
                static_cast<int>(handle), regionCode, entry.Start, entry.Size, entry.End);
        HXTRACE(handle, HX_TRACE_INFO,
                "****iSCSI VNFU-SetFlash Device=%d,                  WriteStartAddr=0x%x, WriteLength =0x%x, "
                "WriteEndAddr =0x%x\n",
                static_cast<int>(handle), startAddress, length, startAddress + length - 1);
    }
    HXTRACE(handle, HX_TRACE_INFO, "*Before Flash Written: Region=0x%x  StartAddr=0x%x; RegionLength=0x%x, Offset=0x%x**\n",
            regionCode, entry.Start, entry.Size, offset);
    // The write must end inside the region, wherever in it it starts.
    if (static_cast<std::uint64_t>(offset) + length > entry.Size || buffer == nullptr) {
        // The sum above is taken in 64 bits because offset 0xFFFFFFFF plus length 2 would wrap to
        // 1 in 32 bits and pass. A null buffer returns the same status as a write that is too
        // long.
        return HX_STATUS_DATA_OVERRUN;
    }

    const auto* in = static_cast<const std::uint8_t*>(buffer);
    HX_UINT32 address = startAddress;
    HX_UINT32 sent = 0;
    for (int chunkNum = 0; sent < length; ++chunkNum) {
        const HX_UINT32 chunk = std::min(length - sent, kWriteChunk);
        // True for exactly one chunk, the one that brings the total to length, whether it is full
        // or short.
        const bool last = sent + chunk == length;
        HX_UINT32 options = 0;
        // Chunks are paired by their number from the start of this write. For 0x28000 bytes there
        // are five chunks, and their options are 1, 2, 1, 2 and 3.
        if (chunkNum % kChunksPerSector == 0) options |= kOptFirstOfSector;
        // The last chunk commits even when it is the first of its pair; without that, a write with
        // an odd number of chunks would end on an uncommitted sector.
        if (chunkNum % kChunksPerSector == kChunksPerSector - 1 || last) options |= kOptCommit;
        HXTRACE(handle, HX_TRACE_INFO,
                "ChunkNum=%d, ChunkSize=0x%x, chunksPerSector=%d, CommitOpt=%d, bytesYetToSend=0x%x, bytesSent=0x%x, "
                "offSet=0x%x, Device=%d\n",
                chunkNum, chunk, kChunksPerSector, static_cast<int>(options), length - sent, sent, address,
                static_cast<int>(handle));
        if (verbose) {
            HXTRACE(handle, HX_TRACE_INFO,
                    "****iSCSI VNFU-WINDOWS-RAW Flash Write Device=%d,       ByteOffset=0x%x,    bytesSent=0x%x, "
                    "EndByteWrite =0x%x, options=0x%x \n",
                    static_cast<int>(handle), address, sent + chunk, address + chunk - 1, options);
        }
        // The options travel in the argument where the read passes 0. A failure returns at once,
        // and the chunks already sent are not undone.
        const HX_UINT32 status = SetDataPassthru(handle, HX_DATA_RAW_FLASH, chunk, options, address, in + sent);
        if (status != 0) {
            HXTRACE(handle, HX_TRACE_ERROR, "***** ERROR: vnutil_setFlashRegion: ioctl failed.\n");
            return status;
        }
        address += chunk;
        sent += chunk;
    }
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_setFlashRegion: ret = %x\n", 0u);
    return 0;
}

// Reads from the region's first byte without the verbose lines; the shortening and zero filling of
// vnutil_GetFlashRegion apply here too.
HX_UINT32 vnutil_ReadFlashRegion(HX_UINT32 handle, HX_UINT8 regionCode, HX_UINT32 bufferSize, void* buffer) {
    return vnutil_GetFlashRegion(handle, regionCode, bufferSize, 0, false, buffer);
}

// Writes from the region's first byte, so length may be anything up to the region's size; a
// shorter write sends nothing for the rest.
HX_UINT32 vnutil_WriteFlashRegion(HX_UINT32 handle, HX_UINT8 regionCode, HX_UINT32 length, const void* buffer) {
    return vnutil_setFlashRegion(handle, regionCode, length, 0, false, buffer);
}

}  // namespace hxm
