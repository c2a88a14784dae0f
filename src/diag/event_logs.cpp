// HXGetLogs: the firmware's two event logs. Log 1 is a ring of 100 entries
// delivered oldest first; log 2 is read in pieces of 12-byte entries, each
// valid one converted into the caller's 28-byte entry.
#include <algorithm>
#include <cstring>

#include "diag/diag_records.h"
#include "firmware/data_passthru.h"
#include "firmware/scratch_buffer.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "hxm/hxm_diag.h"

namespace hxm {
namespace {

HX_UINT32 ReadLog1(ExportFrame& f, HX_UINT32* count, std::uint8_t* entries) {
    ScratchBuffer record(kLog1RecordSize);
    if (!record) return HX_STATUS_NO_MEMORY;
    if (HX_UINT32 rc = GetDataPassthru(f.Handle(), HX_DATA_FW_LOGS, static_cast<HX_UINT32>(kLog1RecordSize), 0, 0,
                                       record.data());
        rc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetLogs: get passthru failed, logtype = %d, statusRet = %x.\n", 1, rc);
        *count = 0;
        return rc;
    }
    const HX_UINT32 written = LoadLe32(record.data(), kLog1CountOffset);
    if (written <= kLog1Entries) {
        std::memcpy(entries, record.data(), written * kLog1EntrySize);
        *count = written;
        return 0;
    }
    // The ring has wrapped: the oldest entry is the one written next.
    const std::size_t oldest = written % kLog1Entries;
    const std::size_t tail = kLog1Entries - oldest;
    std::memcpy(entries, record.data() + oldest * kLog1EntrySize, tail * kLog1EntrySize);
    std::memcpy(entries + tail * kLog1EntrySize, record.data(), oldest * kLog1EntrySize);
    *count = static_cast<HX_UINT32>(kLog1Entries);
    return 0;
}

// Converts one valid firmware entry into the caller's entry; the bytes the
// caller's entry does not take from the firmware are left as they were.
void ConvertLog2Entry(const std::uint8_t* fw, std::uint8_t* out) {
    StoreLe32(out, 0, LoadBe32(fw, 0));
    StoreLe16(out, 16, 0);
    std::memcpy(out + 20, fw + 4, 4);
    std::memcpy(out + 24, fw + 8, 2);
    out[26] = fw[kLog2FlagsByte] & kLog2Valid;
    out[27] = fw[11];
}

HX_UINT32 ReadLog2(ExportFrame& f, HX_UINT32* count, std::uint8_t* entries) {
    const HX_UINT32 total = vnutil_IsGen2OrLater(f.Device()->hbaModel) ? HX_LOG2_ENTRIES_GEN2 : HX_LOG2_ENTRIES_GEN1;
    const HX_UINT32 firstRead = std::min(total, kLog2FirstRead);
    // Room for every entry a read may ask for (the second read asks for all
    // that the first left).
    ScratchBuffer buffer(static_cast<std::size_t>(total) * kLog2FwEntrySize);
    if (!buffer) return HX_STATUS_NO_MEMORY;

    HX_UINT32 converted = 0;
    HX_UINT32 result = 0;
    HX_UINT32 start = 0;
    HX_UINT32 asked = firstRead;
    const HX_UINT32 maxReads = total / firstRead + 1;
    for (HX_UINT32 read = 0; read < maxReads && asked != 0; ++read) {
        std::memset(buffer.data(), 0, buffer.size());
        const HX_UINT32 rc = GetDataPassthru(f.Handle(), HX_DATA_TYPE_89 + start,
                                             asked * static_cast<HX_UINT32>(kLog2FwEntrySize), 0, 0, buffer.data());
        if (rc != 0) {
            f.Trace(HX_TRACE_ERROR, "HXGetLogs: get passthru failed, logtype = %d, ret = %x.\n", 2, rc);
            result = rc;
            break;
        }
        for (HX_UINT32 i = 0; i < asked && converted < total; ++i) {
            const std::uint8_t* fw = buffer.data() + static_cast<std::size_t>(i) * kLog2FwEntrySize;
            if ((fw[kLog2FlagsByte] & kLog2Valid) == 0) continue;
            ConvertLog2Entry(fw, entries + static_cast<std::size_t>(converted) * sizeof(HX_LOG2_ENTRY));
            ++converted;
        }
        const std::uint8_t* last = buffer.data() + static_cast<std::size_t>(asked - 1) * kLog2FwEntrySize;
        if ((last[kLog2FlagsByte] & kLog2More) == 0 || converted >= total) break;
        // The next read goes on after every entry asked for so far, so no
        // entry is read (and delivered) twice.
        start += asked;
        asked = total - start;
    }
    *count = converted;
    return result;
}

}  // namespace
}  // namespace hxm

using namespace hxm;

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetLogs(HX_UINT32 handle, HX_UINT16 logType, HX_UINT32* count, void* entries) {
    HX_EXPORT_FRAME(f, "HXGetLogs", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (count == nullptr || entries == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXGetLogs: Null Parameter\n");
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    if (logType != HX_LOG_TYPE_1 && logType != HX_LOG_TYPE_2) {
        f.Trace(HX_TRACE_WARNING, "HXGetLogs: bad log type.\n");
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    if (!f.CheckHandle()) return f.Leave(HX_STATUS_INVALID_HANDLE);
    auto* out = static_cast<std::uint8_t*>(entries);
    const HX_UINT32 rc = logType == HX_LOG_TYPE_1 ? ReadLog1(f, count, out) : ReadLog2(f, count, out);
    return f.Exit(rc, "Exit: HXGetLogs, ret = %x\n", rc);
}
