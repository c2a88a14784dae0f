// The statistics exports: read the general and the iSCSI counters in the
// record form of the adapter's generation, and clear them.
#include <cstring>

#include "diag/stats_convert.h"
#include "diag/stats_passthru.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "hxm/hxm.h"
#include "hxm/hxm_stats.h"
#include "transport/transport.h"

namespace hxm {
namespace {

// These models share one extended record of mixed 64-bit and 32-bit fields, which
// ConvertIscsiStats6B42 reads. Model 0x6132 uses the same sub-code but has its own converter.
bool Is6B42Family(HX_UINT32 model) {
    return model == HX_MODEL_6B42 || model == HX_MODEL_6C42 || model == HX_MODEL_6D42;
}

// One driver Get Data request of a statistics record into a zeroed buffer
// that serves as request and response (input length `in`, 0 for none).
// A reply shorter than `needed` could not fill the caller's record and is a
// failure (HX_STATUS_DATA_UNDERRUN).
HX_UINT32 GetStatsRecord(HX_UINT32 handle, HX_UINT16 subCode, std::uint8_t* buffer, HX_UINT32 in, HX_UINT32 size,
                         HX_UINT32 needed) {
    HX_UINT32 returned = 0;
    // With an input length of 0 the request pointer is null as well, and the buffer only receives
    // the reply.
    const HX_UINT32 rc =
        OSD_Ioctl(handle, EXT_CC_GET_DATA, subCode, in != 0 ? buffer : nullptr, in, buffer, size, &returned, 0, 0);
    if (rc != 0) return rc;
    // A reply may be shorter than the buffer as long as it covers the caller's record: for the
    // general statistics 64 bytes are asked for and 56 needed, so 60 pass and 48 fail.
    return returned < needed ? HX_STATUS_DATA_UNDERRUN : 0;
}

// The frame the iSCSI statistics reads share: mutex, entry line, null and
// handle checks, model test. 0 when the export may fetch its record; else the
// status to return (the frame has written its lines).
HX_UINT32 StartIscsiRead(ExportFrame& f, const void* record, bool (*modelOk)(HX_UINT32), const char* exitFormat,
                         bool exitOnModel) {
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(record)) return f.Leave(HX_STATUS_INVALID_PARAMETER);
    // This must come before the model is read, because the next line dereferences the table entry
    // without a test of its own.
    if (!f.CheckHandle()) return f.Leave(HX_STATUS_INVALID_HANDLE);
    const HX_UINT32 model = f.Device()->hbaModel;
    if (!modelOk(model)) {
        f.Trace(HX_TRACE_WARNING, "%s: Model not support, model = %#x\n", f.Name(), model);
        // Only HXGetStatisticsiSCSI asks for its own exit line on a refused model; the other reads
        // end through Leave without it.
        if (exitOnModel) return f.Exit(HX_STATUS_NOT_SUPPORTED, exitFormat, HX_STATUS_NOT_SUPPORTED);
        return f.Leave(HX_STATUS_NOT_SUPPORTED);
    }
    return 0;
}

// Both resets send a Set Data request with a buffer as large as the matching statistics record, 64
// or 288 bytes. The buffer also takes the reply, but nothing from it is handed back; the caller
// gets only the status.
HX_UINT32 ResetStats(const char* name, const char* enter, const char* exitFormat, HX_UINT32 handle,
                     HX_UINT16 subCode, std::uint32_t size) {
    HX_EXPORT_FRAME(f, name, handle);
    if (HX_UINT32 rc = f.Lock(); rc != 0) return rc;
    f.Enter(enter);
    ScratchBuffer buffer(size);
    if (!buffer) return f.Exit(HX_STATUS_NO_MEMORY, exitFormat, HX_STATUS_NO_MEMORY);
    HX_UINT32 returned = 0;
    const HX_UINT32 rc = OSD_Ioctl(handle, EXT_CC_SET_DATA, subCode, buffer.data(), size, buffer.data(), size,
                                   &returned, 0, 0);
    return f.Exit(rc, exitFormat, rc);
}

}  // namespace
}  // namespace hxm

using namespace hxm;

// There is no model test here: the general statistics use one sub-code and one record form for
// whatever adapter the handle names.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetStatisticsGen(HX_UINT32 handle, HX_GEN_STATS* stats) {
    HX_EXPORT_FRAME(f, "HXGetStatisticsGen", handle);
    f.Enter();
    if (HX_UINT32 rc = f.Lock(); rc != 0) return rc;
    if (!f.CheckPointer(stats)) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    std::uint8_t record[kGenStatsRecordSize] = {};
    const HX_UINT32 rc = GetStatsRecord(handle, EXT_SC_GET_STATISTICS_GEN, record, sizeof record, sizeof record,
                                        sizeof(HX_GEN_STATS));
    // The caller's record is written only on success, so after an error or a short reply it still
    // holds its old contents.
    if (rc == 0) ConvertGenStats(record, stats);
    return f.Exit(rc);
}

// Fills the same caller record by one of two routes: model 0x6110 answers a driver Get Data
// request, while 0x6122 is read through the firmware mailbox and has some counters composed from
// several slots.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetStatisticsiSCSI(HX_UINT32 handle, HX_ISCSI_STATS* stats) {
    constexpr const char* kExit = "Exit: HXGetStatisticsiSCSI, rc = %#x\n";
    HX_EXPORT_FRAME(f, "HXGetStatisticsiSCSI", handle);
    // The test captures nothing, which lets it convert to the plain function pointer that
    // StartIscsiRead takes.
    auto modelOk = [](HX_UINT32 m) { return m == HX_MODEL_6110 || m == HX_MODEL_6122; };
    if (HX_UINT32 rc = StartIscsiRead(f, stats, modelOk, kExit, true); rc != 0) return rc;
    if (f.Device()->hbaModel == HX_MODEL_6110) {
        std::uint8_t record[kIscsiStatsRecordSize] = {};
        // A short reply lands here too, logged and returned as HX_STATUS_DATA_UNDERRUN although
        // the driver call itself succeeded.
        if (HX_UINT32 rc = GetStatsRecord(handle, EXT_SC_GET_STATISTICS_ISCSI, record, sizeof record, sizeof record,
                                          sizeof(HX_ISCSI_STATS));
            rc != 0) {
            f.Trace(HX_TRACE_ERROR, "HXGetStatisticsiSCSI: ioctl failed, rc = %#x\n", rc);
            return f.Leave(rc);
        }
        ConvertIscsiStats6110(record, stats);
    } else {
        // The model test leaves only 0x6122 for this branch, and the size depends on that:
        // vnutil_GetStatisticsPassthru copies 1,048 bytes on any other model, more than this
        // buffer holds. Admitting another model above means changing the size here.
        ScratchBuffer record(kStatsPassthru6122Size);
        if (!record) return f.Exit(HX_STATUS_NO_MEMORY, kExit, HX_STATUS_NO_MEMORY);
        if (HX_UINT32 rc = vnutil_GetStatisticsPassthru(handle, 0, record.data()); rc != 0) {
            f.Trace(HX_TRACE_ERROR, "HXGetStatisticsiSCSI: GetStats passthru failed, rc = %#x\n", rc);
            return f.Leave(rc);
        }
        ConvertIscsiStats6122(record.data(), stats);
    }
    return f.Exit(0, kExit, 0u);
}

// Reads the same passthru record as the 0x6122 branch of HXGetStatisticsiSCSI but keeps the slots
// apart: slots 47 and 48, summed there into counter 20, are counters 47 and 48 here.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetStatisticsiSCSIExtend(HX_UINT32 handle, HX_ISCSI_STATS_EXT* stats) {
    constexpr const char* kExit = "Exit HXGetStatisticsiSCSIExtend, rc = %#x\n";
    HX_EXPORT_FRAME(f, "HXGetStatisticsiSCSIExtend", handle);
    auto modelOk = [](HX_UINT32 m) { return m == HX_MODEL_6122; };
    if (HX_UINT32 rc = StartIscsiRead(f, stats, modelOk, kExit, false); rc != 0) return rc;
    // The 936 bytes are enough because modelOk admits 0x6122 alone.
    ScratchBuffer record(kStatsPassthru6122Size);
    if (!record) return f.Exit(HX_STATUS_NO_MEMORY, kExit, HX_STATUS_NO_MEMORY);
    if (HX_UINT32 rc = vnutil_GetStatisticsPassthru(handle, 0, record.data()); rc != 0) {
        f.Trace(HX_TRACE_WARNING, "HXGetStatisticsiSCSIExtend: stats passthru failed, rc = %#x\n", rc);
        return f.Leave(rc);
    }
    ConvertIscsiStatsExt(record.data(), stats);
    return f.Exit(0, kExit, 0u);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetStatisticsiSCSI6132(HX_UINT32 handle, HX_ISCSI_STATS_6132* stats) {
    constexpr const char* kExit = "Exit HXGetStatisticsiSCSI6132, rc = %#x\n";
    HX_EXPORT_FRAME(f, "HXGetStatisticsiSCSI6132", handle);
    auto modelOk = [](HX_UINT32 m) { return m == HX_MODEL_6132; };
    if (HX_UINT32 rc = StartIscsiRead(f, stats, modelOk, kExit, false); rc != 0) return rc;
    ScratchBuffer record(kExtStatsRecordSize);
    if (!record) return f.Exit(HX_STATUS_NO_MEMORY, kExit, HX_STATUS_NO_MEMORY);
    // The request carries no input. The reply must cover the caller's whole record before the
    // conversion reads its 82 slots, 656 bytes.
    if (HX_UINT32 rc = GetStatsRecord(handle, EXT_SC_GET_STATISTICS_EXT, record.data(), 0, kExtStatsRecordSize,
                                      sizeof(HX_ISCSI_STATS_6132));
        rc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetStatisticsiSCSI6132: ioctl failed, rc = %#x\n", rc);
        return f.Leave(rc);
    }
    ConvertIscsiStats6132(record.data(), stats);
    return f.Exit(0, kExit, 0u);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetStatisticsiSCSI6B42(HX_UINT32 handle, HX_ISCSI_STATS_6B42* stats) {
    constexpr const char* kExit = "Exit HXGetStatisticsiSCSI6B42, rc = %#x\n";
    HX_EXPORT_FRAME(f, "HXGetStatisticsiSCSI6B42", handle);
    if (HX_UINT32 rc = StartIscsiRead(f, stats, Is6B42Family, kExit, false); rc != 0) return rc;
    ScratchBuffer record(kExtStatsRecordSize);
    if (!record) return f.Exit(HX_STATUS_NO_MEMORY, kExit, HX_STATUS_NO_MEMORY);
    // Unlike the 0x6132 read, this one passes the whole 4,096-byte buffer as input too.
    if (HX_UINT32 rc = GetStatsRecord(handle, EXT_SC_GET_STATISTICS_EXT, record.data(), kExtStatsRecordSize,
                                      kExtStatsRecordSize, sizeof(HX_ISCSI_STATS_6B42));
        rc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetStatisticsiSCSI6B42: ioctl failed, rc = %#x\n", rc);
        return f.Leave(rc);
    }
    // The conversion reads only the first kExtStatsUsedSize bytes, 1,040 of the 4,096.
    ConvertIscsiStats6B42(record.data(), stats);
    return f.Exit(0, kExit, 0u);
}

// The second argument is ignored, so null is fine.
extern "C" HXM_API HX_UINT32 HXM_CALL HXResetStatisticsGen(HX_UINT32 handle, void* /*unused*/) {
    return ResetStats("HXResetStatisticsGen", "Enter: HXResetStatisticsGen\n", "Exit: HXResetStatisticsGen: ret = %x\n",
                      handle, EXT_SC_RST_STATISTICS_GEN, static_cast<std::uint32_t>(kGenStatsRecordSize));
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXResetStatisticsiSCSI(HX_UINT32 handle, void* /*unused*/) {
    return ResetStats("HXResetStatisticsiSCSI", "Enter: HXResetStatisticsiSCSI\n",
                      "Exit: HXResetStatisticsiSCSI: ret = %x\n", handle, EXT_SC_RST_STATISTICS_ISCSI,
                      static_cast<std::uint32_t>(kIscsiStatsRecordSize));
}
