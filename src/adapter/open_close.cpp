// HXGetHBACount, HXOpenDeviceiSCSI and HXCloseDeviceiSCSI, and the trace dump
// of an adapter table entry written after every open.
#include "adapter/open_close.h"

#include <atomic>
#include <cstring>

#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/model.h"
#include "ground/trace.h"
#include "hxm/hxm_config.h"
#include "hxm/hxm_firmware.h"
#include "adapter/open_device.h"
#include "osdep/osd.h"

namespace hxm {

namespace {

// Set under the access mutex by the first open of the process.
bool g_tableInitialised = false;

constexpr HX_UINT32 kFlashSerialSize = 48;

// Atomic because the close export reads it before taking the access mutex, possibly while another
// thread is setting it.
std::atomic<AdapterCloseHook> g_closeHook{nullptr};

}  // namespace

// Replaces the previous hook; nullptr turns the call off.
void SetAdapterCloseHook(AdapterCloseHook hook) { g_closeHook.store(hook); }

// Decides whether an open may go on. The single flags are kept beside the verdict because the open
// traces them. Being a Gen1 card is not in itself a reason to refuse.
ModelRefusal ClassifyModel(HX_UINT32 hbaModel, HX_UINT32 featureMask2Value) {
    ModelRefusal r;
    r.gen1 = vnutil_IsGen1Card(hbaModel);
    r.disabledOsprey = hbaModel == HX_MODEL_6D42 && (featureMask2Value & kFeature2Enable6D42) == 0;
    // Model codes are compared as numbers: one below HX_MODEL_6B42 passes only when it belongs to
    // a Gen1 card.
    r.lowerModel = !r.gen1 && hbaModel < HX_MODEL_6B42;
    r.refused = hbaModel == 0 || r.disabledOsprey || r.lowerModel;
    return r;
}

// The default branch serves every model not listed, with 512 for each limit, so a new model gets
// these values unless it has its own case. The open calls this only after ClassifyModel has
// accepted the model.
ModelLimits LimitsOfModel(HX_UINT32 hbaModel) {
    switch (hbaModel) {
        case HX_MODEL_6110:
            return {64, 512, 128};
        case HX_MODEL_6122:
        case HX_MODEL_6132:
            return {64, 256, 128};
        default:
            return {512, 512, 512};
    }
}

// traceDevice is the device the lines are written under and handle selects the entry that is
// dumped, so the two may differ. Text fields are printed with a precision, which bounds the output
// if a terminator is absent.
HX_UINT32 DumpGlobalDevice(HX_UINT32 traceDevice, HX_UINT32 handle) {
    const GlobalDevice* e = TableEntry(handle);
    if (e == nullptr) return HX_STATUS_INVALID_HANDLE;
    const HX_UINT32 d = traceDevice;
    // The %d conversions expect an int, so the unsigned fields are converted first; a field of all
    // ones therefore shows as -1.
    const auto i = [](HX_UINT32 v) { return static_cast<int>(v); };
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].OSDeviceName=%.32s    \n", e->OSDeviceName);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].DevicePath=%.32s    \n", e->DevicePath);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].DriverVersion=%d    \n", i(e->DriverVersion));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].DeviceInstance=%d    \n", i(e->DeviceInstance));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].model=%.32s    \n", e->model);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].OEMModelStr=%.32s    \n", e->OEMModelStr);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].SerialNum=%.16s    \n", e->SerialNum);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].SerialNumV2=%.48s    \n", e->SerialNumV2);
    const HX_UINT8* m = e->mac_addr;
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].mac_addr[]=%.2x:%.2x:%.2x:%.2x:%.2x:%.2x    \n", m[0], m[1], m[2], m[3],
            m[4], m[5]);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].drvr_inst=%d    \n", e->drvr_inst);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].stale=%d    \n", e->stale);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].hbaModel=0x%x    \n", e->hbaModel);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].acbNotSupported=%d    \n", i(e->acbNotSupported));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].iSNS_V2_Supported=%d    \n", i(e->iSNS_V2_Supported));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].hbaCount=%d    \n", e->hbaCount);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].maxFlashDDBs=%d    \n", i(e->maxFlashDDBs));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].maxRamDDBs=%d    \n", i(e->maxRamDDBs));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].maxCHAPEntries=%d    \n", i(e->maxCHAPEntries));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].physicalPortNum=%d    \n", i(e->physicalPortNum));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].pciFunctionNum=%d    \n", i(e->pciFunctionNum));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].DeviceID=0x%x    \n", e->DeviceID);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].VendorID=0x%x    \n", e->VendorID);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].SubVendorID=0x%x    \n", e->SubVendorID);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].SubSystemID=0x%x    \n", e->SubSystemID);
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].chipVersion=%d    \n", i(e->chipVersion));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].PhysPortCount=%d    \n", i(e->PhysPortCount));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].NumIscsiPciFuncs=%d    \n", i(e->NumIscsiPciFuncs));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].maxReserved=%d    \n", i(e->maxReserved));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].isHybridMode=%d    \n", i(e->isHybridMode));
    HXTRACE(d, HX_TRACE_INFO, "globalDevice[].isILDAPIMode=%d    \n", i(e->isILDAPIMode));
    return 0;
}

}  // namespace hxm

using namespace hxm;

// The handle is not checked in this function but passed on to OSD_GetHbaCount; only the count
// pointer is tested.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetHBACount(HX_UINT32 handle, HX_UINT32* count) {
    HX_EXPORT_FRAME(f, "HXGetHBACount", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(count)) return f.Leave(HX_STATUS_INVALID_PARAMETER);
    return f.Exit(OSD_GetHbaCount(handle, count));
}

// Opens the port of an instance and completes its table entry: model check, ACB support, serial
// number, then limits. The access mutex is held throughout, so that no other export working under
// it sees a half-filled entry. On success *handle is the table index.
extern "C" HXM_API HX_UINT32 HXM_CALL HXOpenDeviceiSCSI(HX_UINT32 instance, HX_UINT32* handle) {
    constexpr HX_UINT32 kNoDevice = HX_STATUS_INVALID_HANDLE;  // trace lines before a handle exists
    HXTRACE(kNoDevice, HX_TRACE_INFO, "HXOpenDeviceiSCSI - Entered\n");

    AccessMutexGuard lock;
    if (lock.Acquire() != 0) return HX_STATUS_MUTEX_UNAVAILABLE;
    // Runs before the handle pointer is checked, so even a failed first call leaves the table
    // initialised. The flag keeps later opens from initialising it again while it holds open
    // adapters.
    if (!g_tableInitialised) {
        InitGlobalDevice();
        g_tableInitialised = true;
    }
    if (handle == nullptr) {
        lock.Release();
        HXTRACE(kNoDevice, HX_TRACE_INFO, "HXOpenDeviceiSCSI Exit - Null Device Handle \n");
        return HX_STATUS_INVALID_PARAMETER;
    }

    HXTRACE(kNoDevice, HX_TRACE_INFO, "HXOpenDeviceiSCSI()-Calling: OSD_OpenDevice, dwInstance=%x\n", instance);
    // Copied to *handle before the result is tested, so the caller's variable is written on
    // failure too.
    HX_UINT32 h = 0;
    const HX_UINT32 rc = OSD_OpenDevice(instance, &h);
    *handle = h;
    HXTRACE(kNoDevice, HX_TRACE_INFO,
            "Returned from Calling: OSD_OpenDevice, dwInstance=%x, DeviceHandle=%x, Ret=0x%x, Message=%s\n", instance,
            h, rc, HXGetErrorStringiSCSI(rc));
    if (rc != 0) {
        lock.Release();
        HXTRACE(kNoDevice, HX_TRACE_INFO, " Exit HXOpenDeviceiSCSI(),  dwInstance=%d\n", static_cast<int>(instance));
        return rc;
    }

    // h may be used as an index only from here on, after the open has succeeded.
    GlobalDevice& entry = globalDevice[h];
    const ModelRefusal refusal = ClassifyModel(entry.hbaModel, featureMask2.load());
    HXTRACE(h, HX_TRACE_INFO,
            "HXOpenDeviceiSCSI - isGen1Model=%d, isDisabledOsprey=%d, isDisabledGen1ILDAPI=%d, "
            "isNonValidLowerModelNum=%d\n",
            refusal.gen1 ? 1 : 0, refusal.disabledOsprey ? 1 : 0, 0, refusal.lowerModel ? 1 : 0);
    // The port is already open at this point, so refusing the model means undoing that.
    if (refusal.refused) {
        HXTRACE(h, HX_TRACE_INFO,
                "HXOpenDeviceiSCSI - ****HXOpenDeviceiSCSI()-Either bad model or Feature set to Disable HBA "
                "Model=0x%x, instance=%d\n",
                entry.hbaModel, static_cast<int>(instance));
        // The address is cleared, the port closed and the entry marked as not open, which makes
        // vnutil_GetOtherPortDevice skip it. The other fields stay as the open left them.
        std::memset(entry.mac_addr, 0, sizeof entry.mac_addr);
        if (entry.hDevice != OSD_INVALID_HANDLE) OSD_ClosePortHandle(entry.hDevice);
        entry.hDevice = OSD_INVALID_HANDLE;
        *handle = 0;
        lock.Release();
        return HX_STATUS_VERSION_MISMATCH;
    }

    (void)HXGetACBNotSupported(h, &entry.acbNotSupported);
    // The status of the query is dropped: if it fails, the open goes on with whatever value the
    // field holds.
    HXTRACE(h, HX_TRACE_INFO, "HXOpenDeviceiSCSI - isACBNotSupported=%d\n", static_cast<int>(entry.acbNotSupported));

    // Filled only when still empty. The flash serial number comes first and the older SerialNum is
    // the substitute. If neither is available the field stays empty, and the search for the
    // board's other port then finds no match.
    if (entry.SerialNumV2[0] == '\0') {
        char serial[kFlashSerialSize] = {};
        if (HXGetFlashSerialNum_V2(h, kFlashSerialSize, serial) == 0) {
            std::memset(entry.SerialNumV2, 0, sizeof entry.SerialNumV2);
            // strnlen copes with a serial that fills its buffer without a NUL, and the limit of
            // one less than the field keeps the last zeroed byte as terminator.
            std::memcpy(entry.SerialNumV2, serial, strnlen(serial, sizeof entry.SerialNumV2 - 1));
        } else if (entry.SerialNum[0] != '\0') {
            std::memset(entry.SerialNumV2, 0, sizeof entry.SerialNumV2);
            // At most 15 characters are taken over, and the zeros written before end the text.
            std::memcpy(entry.SerialNumV2, entry.SerialNum, strnlen(entry.SerialNum, 15));
        }
    }

    const ModelLimits limits = LimitsOfModel(entry.hbaModel);
    // The limit exports read these three fields without asking the adapter, so they have to be set
    // before the open returns.
    entry.maxFlashDDBs = limits.maxFlashDDBs;
    entry.maxRamDDBs = limits.maxRamDDBs;
    entry.maxCHAPEntries = limits.maxCHAPEntries;

    HXTRACE(h, HX_TRACE_INFO,
            "HXOpenDeviceiSCSI - instance=%d, Handle=%d, MaxFlashDDB=%d, MaxRamDDBs=%d, MaxCHAPEntries=%d\n",
            static_cast<int>(instance), static_cast<int>(h), static_cast<int>(entry.maxFlashDDBs),
            static_cast<int>(entry.maxRamDDBs), static_cast<int>(entry.maxCHAPEntries));
    HXTRACE(h, HX_TRACE_INFO, "HXOpenDeviceiSCSI(), dwInstance=%x, DeviceHandle=%x, Ret=0x%x\n", instance, h, rc);
    const HX_UINT8* m = entry.mac_addr;
    HXTRACE(h, HX_TRACE_INFO,
            "   *** OSDevName=%.32s, MAC_ADDR=%x:%x:%x:%x:%x:%x, SN=%.16s, Model=%.32s, HBAModel=0x%x, "
            "DriverVersion=%d\n",
            entry.OSDeviceName, m[0], m[1], m[2], m[3], m[4], m[5], entry.SerialNum, entry.model, entry.hbaModel,
            static_cast<int>(entry.DriverVersion));
    HXTRACE(h, HX_TRACE_INFO, "   *** driver_inst=%d, maxFlashDDB=%d, maxRamDDBs=%d, maxCHAPEntries=%d\n",
            entry.drvr_inst, static_cast<int>(entry.maxFlashDDBs), static_cast<int>(entry.maxRamDDBs),
            static_cast<int>(entry.maxCHAPEntries));
    // Comes after the last change to the entry, so the dump shows its final state.
    DumpGlobalDevice(h, h);

    lock.Release();
    HXTRACE(h, HX_TRACE_INFO, " Exit HXOpenDeviceiSCSI(),  dwInstance=%d\n", static_cast<int>(instance));
    return 0;
}

// Closes the port and marks the entry as not open. Serial numbers, limits and model code stay in
// the table until something overwrites them.
extern "C" HXM_API HX_UINT32 HXM_CALL HXCloseDeviceiSCSI(HX_UINT32 handle) {
    HX_EXPORT_FRAME(f, "HXCloseDeviceiSCSI", handle);
    // Before the mutex: the hook waits for a poll thread that may need it.
    if (AdapterCloseHook hook = g_closeHook.load(); hook != nullptr && IsValidHandle(handle)) hook(handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    // Tested again now that the mutex is held: the test before the hook ran without it, so its
    // result may be out of date.
    if (!IsValidHandle(handle)) {
        f.Trace(2, "HXCloseDeviceiSCSI: Invalid handle, exitting\n");
        return f.Leave(HX_STATUS_INVALID_HANDLE);
    }
    GlobalDevice& entry = globalDevice[handle];
    OSD_ClosePortHandle(entry.hDevice);
    // Overwrites the closed port handle, so that later calls cannot use or close it a second time.
    entry.hDevice = OSD_INVALID_HANDLE;
    return f.Exit(0, "Exit: HXCloseDeviceiSCSI\n");
}
