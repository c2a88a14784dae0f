// Raw chunked flash writes of first-series adapters, the firmware copy
// between the two images, and iSCSI ROM files.
#include <algorithm>
#include <cstring>

#include "firmware/data_passthru.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "legacy/bootcode_image.h"
#include "legacy/fw_download.h"
#include "legacy/legacy_file.h"
#include "osdep/osd.h"
#include "transport/transport.h"

namespace hxm {
namespace {

HX_UINT32 ExitUpdateFlash(HX_UINT32 handle, HX_UINT32 rc) {
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_UpdateFlash: ret = %x\n", rc);
    return rc;
}

// Rounds up so that a short tail gets a chunk of its own: 40000 bytes at 16384 give (40000 +
// 16383) / 16384 = 3, the last one 7232 bytes long. A size of 0 gives 0 chunks; chunk must not be
// 0.
std::size_t ChunkCount(std::size_t size, std::size_t chunk) { return (size + chunk - 1) / chunk; }

// A handle without a table entry answers false, like a first-series adapter, so false does not
// prove that the handle is valid. A true answer does, and the trace below indexes
// globalDevice[handle] only then.
bool IsGen2OrLaterAdapter(HX_UINT32 handle) {
    const GlobalDevice* device = TableEntry(handle);
    return device != nullptr && vnutil_IsGen2OrLater(device->hbaModel);
}

// The raw write after the file (if any) has been read.
HX_UINT32 WriteChunks(HX_UINT32 handle, std::span<const HX_UINT8> data, HX_UINT16 requestType, HX_UINT32 base,
                      DownloadHeaderCheck headerCheck) {
    // Both entry points, file and memory, end up here. All refusals come before the first chunk is
    // sent, so a refused image leaves the flash as it was.
    if (IsGen2OrLaterAdapter(handle)) {
        HXTRACE(handle, HX_TRACE_ERROR,
                "vnutil_UpdateFlash: raw flash writes are not available for this adapter series, model = %#x\n",
                globalDevice[handle].hbaModel);
        return ExitUpdateFlash(handle, HX_STATUS_NOT_SUPPORTED);
    }
    // Boot code is judged by its whole chain, since the header check in the loop skips this type.
    // In the boot code update these are the rewritten bytes, so the rewrite passes must leave a
    // chain that still passes.
    if (requestType == kRequestBootcode && ValidateBootcodeChain(handle, data, 0) != 0) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_UpdateFlash: validate bootcode header failed.\n");
        return ExitUpdateFlash(handle, HX_STATUS_INVALID_PARAMETER);
    }
    // An empty file has no header to check, and nothing must be reported as written.
    if (data.empty() || (base & HX_DATA_OFFSET_MASK) + data.size() > kRawWriteLimit) {
        // Only the offset part of base counts against the limit. At offset 0 an image of exactly
        // 0x01000000 bytes fits; at offset 0x10000 the longest is 0xFF0000 bytes.
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_UpdateFlash: image of %zu bytes does not fit at 0x%x\n",
                data.size(), base);
        return ExitUpdateFlash(handle, HX_STATUS_INVALID_PARAMETER);
    }
    ScratchBuffer record(kPassthruLegacySize);
    if (!record) return ExitUpdateFlash(handle, HX_STATUS_NO_MEMORY);

    const std::size_t count = ChunkCount(data.size(), kGen1ChunkSize);
    for (std::size_t i = 0; i < count; ++i) {
        // `at` is both the place in data and the distance from base. Chunk 2 of a 40000-byte image
        // has at = 32768, length 7232 and target base + 0x8000. The limit test above keeps this
        // sum from carrying into the data type bits.
        const std::size_t at = i * kGen1ChunkSize;
        ChunkRequest chunk;
        chunk.requestType = requestType;
        chunk.length = static_cast<HX_UINT32>(std::min<std::size_t>(kGen1ChunkSize, data.size() - at));
        chunk.target = base + static_cast<HX_UINT32>(at);
        chunk.data = data.data() + at;
        // Three chunks get the options 1, 0, 2. A single chunk is both first and last and gets 1,
        // so no chunk with option 2 is sent then.
        chunk.commit = ChunkCommitOption(i, count);
        // The check runs on chunk 0 before it is sent. It gets the chunk's real length, so it can
        // tell an image too short to hold a header.
        if (i == 0 && requestType != kRequestBootcode && headerCheck != nullptr &&
            headerCheck(handle, chunk.data, chunk.length, kHeaderModeFirmware, nullptr, nullptr) !=
                kDownloadHeaderAccepted) {
            HXTRACE(handle, HX_TRACE_WARNING, "vnutil_UpdateFlash: validate header failed\n");
            return ExitUpdateFlash(handle, HX_STATUS_INVALID_PARAMETER);
        }
        HXTRACE(handle, HX_TRACE_INFO,
                "ChunkNum=%d, ChunkSize=0x%x, CommitOpt=%d, bytesYetToSend=0x%x, offSet=0x%x, Device=%d\n",
                static_cast<int>(i), chunk.length, static_cast<int>(chunk.commit),
                static_cast<HX_UINT32>(data.size() - at), chunk.target, static_cast<int>(handle));
        // The record is reused for every chunk. The clear has to come before the request type is
        // stored, and the type before the call, because vnutil_setFlashImage fills in the other
        // fields but not word 0.
        std::memset(record.data(), 0, record.size());
        StoreLe32(record.data(), kPassthruSelectorOffset, requestType);
        const HX_UINT32 rc = vnutil_setFlashImage(handle, record.data(), chunk);
        if (rc != 0) {
            HXTRACE(handle, HX_TRACE_ERROR, "vnutil_UpdateFlash: set flash image failed\n");
            // Chunks sent before the failing one are not undone here, so the target image may be
            // partly written when this returns.
            return ExitUpdateFlash(handle, rc);
        }
    }
    return ExitUpdateFlash(handle, 0);
}

}  // namespace

HX_UINT32 vnutil_setFlashImage(HX_UINT32 handle, HX_UINT8* record, const ChunkRequest& chunk) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_setFlashImage\n");
    // The data area has a fixed size, so the length is tested before the copy below can run past
    // it.
    if (record == nullptr || chunk.length > kPassthruLegacyData) return HX_STATUS_INVALID_PARAMETER;
    StoreLe32(record, kPassthruDataLenOffset, chunk.length);
    StoreLe32(record, kPassthruTypeOffsetOffset, chunk.target);
    HX_UINT8* data = record + kPassthruLegacyDataOffset;
    // Clearing the whole area gives a short chunk a zero tail: 7232 bytes of data are followed by
    // 9152 zeros. It is also what makes a chunk with null data send zeros.
    std::memset(data, 0, kPassthruLegacyData);
    if (chunk.data != nullptr) std::memcpy(data, chunk.data, chunk.length);
    StoreLe32(record, kPassthruLegacyOptionsOffset, chunk.commit);
    HX_UINT32 returned = 0;
    const HX_UINT32 rc = OSD_Ioctl(handle, INT_CC_SET_DATA, INT_SC_SET_FLASH, record,
                                   static_cast<HX_UINT32>(kPassthruLegacySize), nullptr, 0, &returned, 0, 0);
    if (rc != 0) HXTRACE(handle, HX_TRACE_ERROR, "vnutil_setFlashImage: ioctl failed.\n");
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_setFlashImage: ret = %x\n", rc);
    return rc;
}

// The chunks point straight into data, so the caller's buffer must stay alive and unchanged until
// this returns.
HX_UINT32 UpdateFlashFromBuffer(HX_UINT32 handle, std::span<const HX_UINT8> data, HX_UINT16 requestType,
                                HX_UINT32 base, DownloadHeaderCheck headerCheck) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_UpdateFlash\n");
    return WriteChunks(handle, data, requestType, base, headerCheck);
}

HX_UINT32 vnutil_UpdateFlash(HX_UINT32 handle, const char* fileName, HX_UINT16 requestType, HX_UINT32 base,
                             HX_UINT32 fileOffset, HX_UINT32 length, DownloadHeaderCheck headerCheck) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_UpdateFlash\n");
    InputFile file;
    if (!file.Open(fileName)) {
        // A boot code file that cannot be opened reports the same status as a failed chain check.
        // Other types get HX_STATUS_BAD_FILENAME, which the firmware update uses to stop without
        // trying the other image.
        if (requestType == kRequestBootcode) {
            HXTRACE(handle, HX_TRACE_WARNING, "vnutil_UpdateFlash: validate bootcode header failed.\n");
            return ExitUpdateFlash(handle, HX_STATUS_INVALID_PARAMETER);
        }
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_UpdateFlash: bad filename = %s\n", fileName != nullptr ? fileName : "");
        return ExitUpdateFlash(handle, HX_STATUS_BAD_FILENAME);
    }
    // The sizes are unsigned, so an offset past the end has to become 0 instead of wrapping: size
    // 100 with offset 200 leaves 0 bytes.
    const std::uint64_t available = file.Size() > fileOffset ? file.Size() - fileOffset : 0;
    // A given length is not cut to what the file holds. With 500 asked for and 300 left, the read
    // below comes up short and the call returns 1.
    const std::uint64_t size = length != 0 ? length : available;
    // Tested before the buffer is allocated, which bounds it to 16 MiB. WriteChunks tests again
    // with the offset in base added.
    if (size > kRawWriteLimit) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_UpdateFlash: image of %llu bytes does not fit at 0x%x\n",
                static_cast<unsigned long long>(size), base);
        return ExitUpdateFlash(handle, HX_STATUS_INVALID_PARAMETER);
    }
    // WriteChunks refuses the empty image itself, after its series and boot code checks, so those
    // still decide which status is returned.
    if (size == 0) return WriteChunks(handle, {}, requestType, base, headerCheck);
    // The whole range is read before anything is written, so a file that is
    // shorter than it said, or cannot be read, leaves the flash untouched.
    ScratchBuffer bytes(static_cast<std::size_t>(size));
    if (!bytes) return ExitUpdateFlash(handle, HX_STATUS_NO_MEMORY);
    if (file.ReadAt(fileOffset, bytes.data(), bytes.size()) != bytes.size()) {
        HXTRACE(handle, HX_TRACE_ERROR, "Error reading %s !\n", fileName);
        return ExitUpdateFlash(handle, 1);
    }
    file.Close();
    return WriteChunks(handle, {bytes.data(), bytes.size()}, requestType, base, headerCheck);
}

HX_UINT32 vnutil_CopyFwFlash(HX_UINT32 handle, const HX_UINT32* direction) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_CopyFwFlash\n");
    if (direction == nullptr) return HX_STATUS_INVALID_PARAMETER;
    HX_UINT8 request[4];
    // Stored byte by byte order as little-endian, so the request does not depend on the byte order
    // of the host.
    StoreLe32(request, 0, *direction);
    HX_UINT32 returned = 0;
    const HX_UINT32 rc =
        OSD_Ioctl(handle, INT_CC_COPY_FW_FLASH, 0, request, sizeof request, nullptr, 0, &returned, 0, 0);
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_CopyFwFlash: ret = %x\n", rc);
    return rc;
}

HX_UINT32 vnutil_UpdateiSCSIROM(HX_UINT32 handle, const char* fileName) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_UpdateiSCSIROM\n");
    // For the trace lines only, where a null pointer must not reach %s. Open gets the original
    // pointer and refuses both null and an empty name.
    const char* name = fileName != nullptr ? fileName : "";
    InputFile file;
    if (!file.Open(fileName)) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_UpdateiSCSIROM: bad filename = %s\n", name);
        return kRomFileBad;
    }
    const std::uint64_t size = file.Size();
    if (size == 0 || size > kRawWriteLimit) {
        // Pieces are addressed by their file offset in 24 bits.
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_UpdateiSCSIROM: %s rom file has bad length: %d!\n", name,
                static_cast<int>(size));
        return kRomFileBad;
    }
    // Zeroed so that a file shorter than the header area still gives a defined first word.
    // headBytes carries the real count to the check: a 100-byte file passes 100, not 144.
    HX_UINT8 head[kRomFileHeadSize] = {};
    const std::size_t headBytes = file.ReadAt(0, head, sizeof head);
    const HX_UINT32 first = LoadLe32(head, 0);
    if (first != kRomFileUncheckedWord &&
        vnutil_ValidateDownloadHeader(handle, head, static_cast<HX_UINT32>(headBytes), kHeaderModeRomFile, nullptr,
                                      nullptr) != kDownloadHeaderAccepted) {
        // The swap prints the word in file order: bytes 12 34 56 78 load as 0x78563412 and are
        // shown as 0x12345678.
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_UpdateiSCSIROM: %s rom file has bad addr value: 0x%x!\n", name,
                __builtin_bswap32(first));
        return HX_STATUS_FILE_ERROR;
    }
    ScratchBuffer piece(kRomPieceSize);
    if (!piece) return HX_STATUS_NO_MEMORY;
    const std::size_t count = ChunkCount(static_cast<std::size_t>(size), kRomPieceSize);
    HX_UINT32 rc = 0;
    // Unlike vnutil_UpdateFlash, this reads each piece just before writing it, so a read error can
    // come after earlier pieces have been written. A failed piece sets rc, which ends the loop.
    for (std::size_t i = 0; i < count && rc == 0; ++i) {
        const std::size_t at = i * kRomPieceSize;
        const std::size_t length = std::min<std::size_t>(kRomPieceSize, static_cast<std::size_t>(size) - at);
        // A file that shrank since its size was taken ends the write too.
        if (file.ReadAt(at, piece.data(), length) != length) {
            HXTRACE(handle, HX_TRACE_ERROR, "Error reading %s !\n", name);
            return kRomFileReadError;
        }
        // The OR acts as an addition because the offset stays within 24 bits: the largest file
        // allowed, 0x01000000 bytes, has its last piece at 0xFFC000.
        const HX_UINT32 status = SetDataPassthru(handle, HX_DATA_ROM | static_cast<HX_UINT32>(at),
                                                 static_cast<HX_UINT32>(length), ChunkCommitOption(i, count), 0,
                                                 piece.data());
        // The passthru status goes to the trace only; the caller sees HX_STATUS_FILE_ERROR for any
        // failed piece.
        if (status != 0) {
            HXTRACE(handle, HX_TRACE_ERROR, "vnutil_UpdateiSCSIROM: passthru failed, rc = %x\n", status);
            rc = HX_STATUS_FILE_ERROR;
        }
    }
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_UpdateiSCSIROM: ret = %x\n", rc);
    return rc;
}

}  // namespace hxm
