// HXGetCrashRecord: the firmware crash record of a 0x6110 adapter, written
// as raw bytes to the file the caller names.
#include "diag/diag_records.h"
#include "firmware/data_passthru.h"
#include "firmware/scratch_buffer.h"
#include "ground/export_frame.h"
#include "hxm/hxm_diag.h"
#include "legacy/dump_file.h"

using namespace hxm;

// Checks the arguments and the model, reads the whole record into memory and only then opens the
// file, so an adapter without a record leaves no file behind.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetCrashRecord(HX_UINT32 handle, const char* fileName) {
    constexpr const char* kExit = "Exit: HXGetCrashRecord, rc = %#x\n";
    HX_EXPORT_FRAME(f, "HXGetCrashRecord", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(fileName, "fileName")) return f.Exit(HX_STATUS_INVALID_PARAMETER, kExit, HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE, kExit, HX_STATUS_INVALID_HANDLE);
    // Device() is used only after CheckHandle has accepted the handle. Other models get the same
    // code as an adapter with no record.
    if (f.Device()->hbaModel != HX_MODEL_6110) {
        f.Trace(HX_TRACE_INFO, "***Exit: HXGetCrashRecord is only supported for VNA6110\n");
        return f.Exit(HX_STATUS_NO_CRASH_RECORD, kExit, HX_STATUS_NO_CRASH_RECORD);
    }
    ScratchBuffer record(kCrashRecordSize);
    if (!record) return f.Exit(HX_STATUS_NO_MEMORY, kExit, HX_STATUS_NO_MEMORY);
    // Any failure of the request is reported as a missing record; its own code is not passed on.
    if (GetDataPassthru(handle, HX_DATA_CRASH_RECORD, kCrashRecordSize, 0, 0, record.data()) != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetCrashRecord: No crash record.\n");
        return f.Exit(HX_STATUS_NO_CRASH_RECORD, kExit, HX_STATUS_NO_CRASH_RECORD);
    }
    DumpFile file(fileName);
    if (!file.IsOpen()) {
        f.Trace(HX_TRACE_ERROR, "HXGetCrashRecord: Could not open crash rec file - %s !\n", fileName);
        return f.Exit(HX_STATUS_FILE_ERROR, kExit, HX_STATUS_FILE_ERROR);
    }
    // Close runs only if the write succeeded, and its failure counts as a write error, so success
    // means that all 4096 bytes were written and the file closed without error.
    if (!file.Write(record.data(), record.size()) || !file.Close()) {
        f.Trace(HX_TRACE_ERROR, "Error writing %s !\n", fileName);
        file.Discard();  // a part of a record is no record
        return f.Exit(HX_STATUS_FILE_ERROR, kExit, HX_STATUS_FILE_ERROR);
    }
    return f.Exit(0, kExit, 0u);
}
