// HXGetCoreDump: the firmware's core dump (mini-dump), read block by block
// into the file the caller names; from the board's other port when this one
// has none.
#include <algorithm>
#include <cstring>

#include "diag/core_dump_trace.h"
#include "diag/diag_records.h"
#include "firmware/scratch_buffer.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "ground/model.h"
#include "hxm/hxm_diag.h"
#include "legacy/dump_file.h"
#include "transport/transport.h"

namespace hxm {
namespace {

constexpr const char* kDeletedLine = "LocalGetCoreDump: deleted the file: %s.\n";

bool AllZero(const std::uint8_t* data, std::size_t length) {
    return std::all_of(data, data + length, [](std::uint8_t b) { return b == 0; });
}

// Reads the dump of one port into the file. The file is opened before the first request, so each
// later failure has to decide whether to discard it or to keep what was written.
// HX_STATUS_NO_CORE_DUMP is returned only after the file is discarded, which lets GetCoreDump use
// the same name for the other port.
HX_UINT32 LocalGetCoreDump(HX_UINT32 handle, const char* fileName, HX_DUMP_PROGRESS_FN progress, void* context) {
    HX_EXPORT_FRAME(f, "LocalGetCoreDump", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckHandle()) return f.Leave(HX_STATUS_INVALID_HANDLE);
    const GlobalDevice& device = *f.Device();
    f.Trace(HX_TRACE_INFO,
            "Enter-LocalGetCoreDump()-Port Information:  DevInst=%d;  Model=0x%x;  PortNum=%d;  FunctID=%d;  "
            "SNv2=%.*s\n",
            static_cast<int>(device.DeviceInstance), device.hbaModel, static_cast<int>(device.physicalPortNum),
            static_cast<int>(device.pciFunctionNum), static_cast<int>(sizeof device.SerialNumV2), device.SerialNumV2);

    DumpFile file(fileName);
    if (!file.IsOpen()) {
        f.Trace(HX_TRACE_WARNING, "LocalGetCoreDump: could not open file %s.\n", fileName);
        return f.Leave(HX_STATUS_FILE_ERROR);
    }
    const HX_UINT32 maxBytes = vnutil_IsGen2OrLater(device.hbaModel) ? kMaxDumpGen2 : kMaxDumpGen1;
    const HX_UINT32 blockSize = static_cast<HX_UINT32>(kMiniDumpBlockSize);
    // Rounded up to whole blocks: 0x28000 bytes give 10 blocks and 0x0FA00000 give 16000. With at
    // most 16000 blocks of 16384 bytes, offsets and byte counts stay at or below 262144000 and fit
    // 32 bits.
    const HX_UINT32 maxCount = std::min((maxBytes + blockSize - 1) / blockSize, kMaxDumpBlocks);
    ScratchBuffer dump(kMiniDumpRecordSize);
    if (!dump) {
        f.Trace(HX_TRACE_ERROR, "LocalGetCoreDump: Buffer Creation Error.\n");
        file.Discard();
        return f.Leave(HX_STATUS_NO_MEMORY);
    }
    f.Trace(HX_TRACE_INFO, "LocalGetCoreDump: maxBytes=0x%x, maxCount=%d, BuffSize=0x%x.\n", maxBytes,
            static_cast<int>(maxCount), blockSize);
    f.Trace(HX_TRACE_INFO, "\n\nHXGetCoreDump-Mini Dump Data:\n");

    // The transport's reply dumps would show the blocks' bytes, which may be
    // secret.
    ScopedDataDumpOff noDataDump;
    std::uint8_t* const rec = dump.data();
    std::uint8_t* const data = rec + kMiniDumpHeaderSize;
    const HX_UINT32 recordSize = static_cast<HX_UINT32>(kMiniDumpRecordSize);
    // holdsData stays true once a block has a non-zero byte; zeroBlocks counts the current run of
    // zero blocks.
    bool holdsData = false;
    HX_UINT32 zeroBlocks = 0;
    HX_UINT32 blocks = 0;
    for (HX_UINT32 n = 0;; ++n) {
        // Request and reply share one buffer, so the data, length, offset and last-block flag are
        // set anew each round; otherwise the previous reply would go out as the next request.
        // Block 3, for example, asks for offset 49152.
        std::memset(data, 0, kMiniDumpBlockSize);
        StoreLe32(rec, kMiniDumpDataLen, blockSize);
        StoreLe32(rec, kMiniDumpOffset, n * blockSize);
        rec[kMiniDumpLastBlock] = 0;
        if (n == 0) {
            f.Trace(HX_TRACE_INFO,
                    "\nLocalGetCoreDump-Before CoreDump Data Call: nOutBufferSize=0x%x, nInBufferSize=0x%x, "
                    "pDmp->DataLen=0x%x, pDmp->TotalMdLength=0x%x, pDmp->Offset=0x%x, pDmp->LastBlockFlag=0x%x \n\n",
                    recordSize, recordSize, LoadLe32(rec, kMiniDumpDataLen), LoadLe32(rec, kMiniDumpTotalLength),
                    LoadLe32(rec, kMiniDumpOffset), rec[kMiniDumpLastBlock]);
        }
        HX_UINT32 returned = 0;
        HX_UINT32 rc = OSD_Ioctl(handle, INT_CC_GET_DATA, INT_SC_GET_CORE_DUMP, rec, recordSize, rec, recordSize,
                                 &returned, 0, 0);
        f.Trace(HX_TRACE_INFO,
                "LocalGetCoreDump-After GetCoreDump Call: rc=0x%x, Offset=0x%x, LastBlockFlag=0x%x, nOutBufSize=0x%x, "
                "bytesRet=0x%x, DataLen=0x%x, TotalMdLen=0x%x\n",
                rc, LoadLe32(rec, kMiniDumpOffset), rec[kMiniDumpLastBlock], recordSize, returned,
                LoadLe32(rec, kMiniDumpDataLen), LoadLe32(rec, kMiniDumpTotalLength));
        // A block that came back short would put zeros into the dump as if
        // they were adapter memory.
        if (rc == 0 && returned < kMiniDumpHeaderSize + kMiniDumpBlockSize) rc = HX_STATUS_DATA_UNDERRUN;
        if (rc != 0) {
            f.Trace(HX_TRACE_ERROR, "LocalGetCoreDump: ioctl failed.\n");
            // On the first block nothing has been written, so the file goes. Later the blocks
            // already written are kept as a partial dump, but the caller still gets the error
            // code.
            if (n == 0) {
                file.Discard();
                f.Trace(HX_TRACE_ERROR, kDeletedLine, fileName);
            } else if (!file.Close()) {
                f.Trace(HX_TRACE_ERROR, "Error writing %s !\n", fileName);
            }
            return f.Leave(rc);
        }
        if (n == 0) TraceCoreDumpFirstBlock(handle, rec, data, kMiniDumpBlockSize);

        if (AllZero(data, kMiniDumpBlockSize)) {
            ++zeroBlocks;
        } else {
            zeroBlocks = 0;
            holdsData = true;
        }
        // Until data turns up, zeroBlocks equals the number of blocks read, so this ends the read
        // at the tenth block if all ten were zero. The nine written before it go with the file.
        // After any real data, long runs of zeros are kept as part of the dump.
        if (!holdsData && zeroBlocks == kZeroBlocksMeaningNoDump) {
            f.Trace(HX_TRACE_INFO, "LocalGetCoreDump - None Valid Mini-Dump/Core-Dump, The Data is all Zeros \n");
            file.Discard();
            f.Trace(HX_TRACE_INFO, kDeletedLine, fileName);
            return f.Leave(HX_STATUS_NO_CORE_DUMP);
        }
        if (n == 0) f.Trace(HX_TRACE_INFO, "LocalGetCoreDump: writing fileName: %s - %d\n", fileName, 0);
        // Each block is written whole, the last one too, so the file's size is a multiple of
        // 16384.
        if (!file.Write(data, kMiniDumpBlockSize)) {
            f.Trace(HX_TRACE_ERROR, "Error writing %s !\n", fileName);
            file.Discard();
            return f.Leave(HX_STATUS_FILE_ERROR);
        }
        blocks = n + 1;
        // Called after the write, with the bytes written so far and the total from the reply's
        // header. The first figure counts whole blocks, so it can pass the total at the end.
        if (progress != nullptr) progress(blocks * blockSize, LoadLe32(rec, kMiniDumpTotalLength), context);
        // The block limit ends the loop even if the last-block flag never comes.
        if (rec[kMiniDumpLastBlock] != 0 || blocks >= maxCount) break;
    }

    // Close is checked like a write: if it fails the file may be incomplete, so it is not reported
    // as a dump.
    if (!file.Close()) {
        f.Trace(HX_TRACE_ERROR, "Error writing %s !\n", fileName);
        file.Discard();
        return f.Leave(HX_STATUS_FILE_ERROR);
    }
    // Catches dumps too short for the test in the loop, such as four zero blocks with the flag set
    // on the fourth.
    if (!holdsData) {
        f.Trace(HX_TRACE_INFO, "\nExit LocalGetCoreDump - None Valid Mini-Dump/Core-Dump, The Data is all Zeros \n");
        file.Discard();
        return f.Leave(HX_STATUS_NO_CORE_DUMP);
    }
    f.Trace(HX_TRACE_INFO, "LocalGetCoreDump: CountRetrieved=0x%x, BytesRetrieved=0x%x \n", blocks,
            blocks * blockSize);
    f.Trace(HX_TRACE_INFO, "Exit: LocalGetCoreDump\n");
    return f.Leave(0);
}

// Only HX_STATUS_NO_CORE_DUMP leads to the other port; success and every other error are returned
// as they are. If the second read takes place, progress starts again from the first block.
HX_UINT32 GetCoreDump(HX_UINT32 handle, const char* fileName, HX_DUMP_PROGRESS_FN progress, void* context) {
    HX_EXPORT_FRAME(f, "HXGetCoreDump", handle);
    f.Enter();
    if (!f.CheckPointer(fileName, "fileName")) return HX_STATUS_INVALID_PARAMETER;
    HX_UINT32 rc = LocalGetCoreDump(handle, fileName, progress, context);
    if (rc != HX_STATUS_NO_CORE_DUMP) return rc;
    // The board keeps one dump; it may have been taken through the other port.
    HX_UINT32 other = 0, found = 0;
    {
        // The guard lives only for the lookup, so it is gone before the second read, which may
        // take thousands of requests.
        AccessMutexGuard mutex;
        if (HX_UINT32 lock = mutex.Acquire(); lock != 0) return lock;
        // A failed lookup counts as no other port, so the caller sees HX_STATUS_NO_CORE_DUMP and
        // not the lookup's error.
        if (vnutil_GetOtherPortDevice(handle, &other, &found) != 0) found = 0;
    }
    if (found == 0) return HX_STATUS_NO_CORE_DUMP;
    return LocalGetCoreDump(other, fileName, progress, context);
}

}  // namespace
}  // namespace hxm

using namespace hxm;

// The two unnamed arguments are ignored, and no progress is reported.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetCoreDump(HX_UINT32 handle, HX_UINT32 /*unused1*/, HX_UINT32 /*unused2*/,
                                                    const char* fileName) {
    return GetCoreDump(handle, fileName, nullptr, nullptr);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetCoreDumpWithProgress(HX_UINT32 handle, const char* fileName,
                                                                HX_DUMP_PROGRESS_FN progress, void* context) {
    return GetCoreDump(handle, fileName, progress, context);
}
