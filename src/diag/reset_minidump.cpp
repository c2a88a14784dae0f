// HXResetHBA, and the mini-dump capture and settings of the later series.
#include <cstring>

#include "diag/diag_records.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "hxm/hxm_diag.h"
#include "transport/transport.h"

namespace hxm {
namespace {

// The checks the mini-dump settings make before the access mutex: an open
// handle (so the table entry may be read), a later-series model, a record.
HX_UINT32 MiniDumpPrecheck(HX_UINT32 handle, const void* record) {
    if (!IsValidHandle(handle)) return HX_STATUS_INVALID_HANDLE;
    // The model is tested before the record, so an earlier-series adapter gets
    // HX_STATUS_MODEL_NOT_SUPPORTED even when the record is null.
    if (!vnutil_IsGen2OrLater(globalDevice[handle].hbaModel)) return HX_STATUS_MODEL_NOT_SUPPORTED;
    if (record == nullptr) return HX_STATUS_INVALID_PARAMETER;
    return 0;
}

}  // namespace
}  // namespace hxm

using namespace hxm;

extern "C" HXM_API HX_UINT32 HXM_CALL HXResetHBA(HX_UINT32 handle, const HX_UINT32* option) {
    HX_EXPORT_FRAME(f, "HXResetHBA", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    std::uint8_t request[kResetRequestSize] = {};
    // A null option is not an error: it sends 0, the same request as a pointer to 0.
    StoreLe32(request, 0, option != nullptr ? *option : 0);
    HX_UINT32 returned = 0;
    const HX_UINT32 rc =
        OSD_Ioctl(handle, INT_CC_HBA_RESET, 0, request, sizeof request, request, sizeof request, &returned, 0, 0);
    return f.Exit(rc, "Exit: HXResetHBA: ret = %x\n", rc);
}

// There is no caller record here, so MiniDumpPrecheck, which refuses a null one, is not used. Both
// refusals return before the frame exists, whereas the settings calls enter their frame first and
// report refusals through its exit line.
extern "C" HXM_API HX_UINT32 HXM_CALL HXInternalCmdHbaMiniDump(HX_UINT32 handle) {
    if (!IsValidHandle(handle)) return HX_STATUS_INVALID_HANDLE;
    if (!vnutil_IsGen2OrLater(globalDevice[handle].hbaModel)) return HX_STATUS_MODEL_NOT_SUPPORTED;
    HX_EXPORT_FRAME(f, "HXInternalCmdHbaMiniDump", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    std::uint8_t request[kMiniDumpCaptureSize] = {};
    HX_UINT32 returned = 0;
    const HX_UINT32 rc = OSD_Ioctl(handle, INT_CC_CREATE_FW_MINIDUMP, 0, request, sizeof request, request,
                                   sizeof request, &returned, 0, 0);
    return f.Exit(rc, "Exit: HXInternalCmdHbaMiniDump: ret = %x\n", rc);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXIGetMiniDumpConfig(HX_UINT32 handle, HX_MINIDUMP_CONFIG* config) {
    // The format takes the status twice, as a number and as its error text, so every Exit call
    // must pass both values in that order.
    constexpr const char* kExit = "Exit: HXIGetMiniDumpConfig: ret = %x (%s)\n";
    HX_EXPORT_FRAME(f, "HXIGetMiniDumpConfig", handle);
    f.Enter();
    if (HX_UINT32 rc = MiniDumpPrecheck(handle, config); rc != 0)
        return f.Exit(rc, kExit, rc, HXGetErrorStringiSCSI(rc));
    if (HX_UINT32 rc = f.Lock(); rc != 0) return f.Exit(rc, kExit, rc, HXGetErrorStringiSCSI(rc));
    // The caller's record is cleared only after the checks and the lock succeed; an earlier return
    // leaves it as it was.
    std::memset(static_cast<void*>(config), 0, sizeof *config);
    std::uint8_t record[kMiniDumpConfigSize] = {};
    HX_UINT32 returned = 0;
    const HX_UINT32 rc = OSD_Ioctl(handle, INT_CC_GET_DATA, INT_SC_GET_MINIDUMP_CONFIG, record, sizeof record, record,
                                   sizeof record, &returned, 0, 0);
    // Both words are copied whatever the status. A request that fails without filling the buffer
    // therefore yields zeros, so callers must look at the status before they use them.
    config->ConfigWord0 = LoadLe32(record, 0);
    config->ConfigWord1 = LoadLe32(record, 4);
    return f.Exit(rc, kExit, rc, HXGetErrorStringiSCSI(rc));
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXISetMiniDumpConfig(HX_UINT32 handle, const HX_MINIDUMP_CONFIG* config) {
    constexpr const char* kExit = "Exit: HXISetMiniDumpConfig: ret = %x (%s)\n";
    HX_EXPORT_FRAME(f, "HXISetMiniDumpConfig", handle);
    f.Enter();
    if (HX_UINT32 rc = MiniDumpPrecheck(handle, config); rc != 0)
        return f.Exit(rc, kExit, rc, HXGetErrorStringiSCSI(rc));
    if (HX_UINT32 rc = f.Lock(); rc != 0) return f.Exit(rc, kExit, rc, HXGetErrorStringiSCSI(rc));
    // Only the two words at bytes 0 and 4 are filled, little-endian; any bytes after them go out
    // as zero.
    std::uint8_t record[kMiniDumpConfigSize] = {};
    StoreLe32(record, 0, config->ConfigWord0);
    StoreLe32(record, 4, config->ConfigWord1);
    HX_UINT32 returned = 0;
    // Writing has a command code of its own with sub-code 0, while reading goes through the
    // general INT_CC_GET_DATA with a sub-code.
    const HX_UINT32 rc = OSD_Ioctl(handle, INT_CC_SET_MINIDUMP_CONFIG, 0, record, sizeof record, record,
                                   sizeof record, &returned, 0, 0);
    return f.Exit(rc, kExit, rc, HXGetErrorStringiSCSI(rc));
}
