// The model and limit exports, which only read the adapter table (no lock, no
// request to the adapter), and the search for the other port of a board.
#include <cstring>

#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/model.h"
#include "ground/trace.h"

namespace hxm {

namespace {

// The device number a trace line names: the handle while it lies in the table.
HX_UINT32 TraceDevice(HX_UINT32 handle) { return IsTableIndex(handle) ? handle : HX_STATUS_INVALID_HANDLE; }

// Largest handle HXGetiDeviceLimits accepts (entries 0 to 128).
constexpr HX_UINT32 kLimitsLastHandle = kScratchOpenEntry;

// An empty serial field means the number is not known, so it must not count as equal to another
// empty one.
bool HasText(const char* field) { return field[0] != '\0'; }

// format must take these ten arguments in this order. Each serial number is preceded by its field
// size as the precision for %.*s, which stops the output at the end of a field that has no
// terminator.
void TracePort(HX_UINT32 device, const char* format, const GlobalDevice& entry) {
    HXTRACE(device, HX_TRACE_INFO, format, static_cast<int>(entry.DeviceInstance), entry.hbaModel, entry.DeviceID,
            static_cast<int>(entry.PhysPortCount), static_cast<int>(entry.physicalPortNum),
            static_cast<int>(entry.pciFunctionNum), static_cast<int>(sizeof entry.SerialNum), entry.SerialNum,
            static_cast<int>(sizeof entry.SerialNumV2), entry.SerialNumV2);
}

}  // namespace

// Finds the other port of a board by comparing serial numbers among the open entries; the first
// match in table order wins. Finding none is not an error: the result is 0, *found is 0 and
// *otherHandle is left as it was, so callers have to look at *found.
HX_UINT32 vnutil_GetOtherPortDevice(HX_UINT32 handle, HX_UINT32* otherHandle, HX_UINT32* found) {
    // Cleared before the handle is checked, so that *found is defined on the error returns too.
    if (found != nullptr) *found = 0;
    const GlobalDevice* self = TableEntry(handle);
    if (self == nullptr) return HX_STATUS_INVALID_HANDLE;
    if (otherHandle == nullptr || found == nullptr) return HX_STATUS_INVALID_PARAMETER;
    TracePort(handle,
              "Enter-vnutil_GetOtherPortDevice()-Port Information: DevInst=%d; Model=0x%x; DevID=0x%x; PortCnt=%d; "
              "PortNum=%d; FunctID=%d; SN=%.*s; SNv2=%.*s\n",
              *self);

    for (HX_UINT32 i = kFirstHandle; i <= kLastHandle; ++i) {
        if (i == handle) continue;
        const GlobalDevice& candidate = globalDevice[i];
        // Closing an adapter resets only hDevice and leaves the serial numbers in the entry, so
        // without this test a closed port could be returned.
        if (candidate.hDevice == OSD_INVALID_HANDLE) continue;
        bool match = false;
        // The entry's own SerialNumV2 decides which field is compared. If it has text, a candidate
        // that has only SerialNum does not match, even when those older numbers are equal.
        if (HasText(self->SerialNumV2)) {
            match = HasText(candidate.SerialNumV2) &&
                    std::strncmp(self->SerialNumV2, candidate.SerialNumV2, sizeof self->SerialNumV2) == 0;
        } else if (HasText(self->SerialNum)) {
            match = HasText(candidate.SerialNum) &&
                    std::strncmp(self->SerialNum, candidate.SerialNum, sizeof self->SerialNum) == 0;
        }
        if (!match) continue;
        *otherHandle = i;
        *found = 1;
        TracePort(handle,
                  "Exit -vnutil_GetOtherPortDevice()-Port Information: DevInst=%d; Model=0x%x; DevID=0x%x; "
                  "PortCnt=%d; PortNum=%d; FunctID=%d; SN=%.*s; SNv2=%.*s\n",
                  candidate);
        return 0;
    }
    HXTRACE(handle, HX_TRACE_INFO, "Exit-vnutil_GetOtherPortDevice() - No alternate HBA port defince found\n");
    return 0;
}

}  // namespace hxm

using namespace hxm;

// Returns the model code stored in the table; the adapter itself is not asked.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetHBAModel(HX_UINT32 handle, HX_UINT32* model) {
    const GlobalDevice* entry = TableEntry(handle);
    if (entry == nullptr) return HX_STATUS_INVALID_HANDLE;
    if (model == nullptr) return HX_STATUS_INVALID_PARAMETER;
    // All ones is treated as an entry that has not been filled in, and is reported as an invalid
    // handle so that the marker never reaches the caller as a model code.
    if (entry->hbaModel == kAllOnes) {
        HXTRACE(handle, HX_TRACE_WARNING, "HXGetHBAModel: iHXMAPI not initialized.\n");
        return HX_STATUS_INVALID_HANDLE;
    }
    *model = entry->hbaModel;
    HXTRACE(handle, HX_TRACE_INFO, "Exit: HXGetHBAModel (Board Base Type/Chip type: 0x%x\n", *model);
    return 0;
}

// Copies the limits from the table entry. It does not test whether the adapter is open, so a
// closed entry still yields its stored values.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetiDeviceLimits(HX_UINT32 handle, HX_DEVICE_LIMITS* limits) {
    // A handle outside the table cannot name a trace device, so its lines are written under
    // HX_STATUS_INVALID_HANDLE.
    const HX_UINT32 device = TraceDevice(handle);
    HX_UINT32 rc = 0;
    if (limits == nullptr) {
        HXTRACE(device, HX_TRACE_WARNING, "HXGetiDeviceLimits: Null Input Buffer\n");
        rc = HX_STATUS_INVALID_PARAMETER;
    } else if (handle > kLimitsLastHandle) {
        // A bad handle counts as a bad parameter here, while HXGetMaxDDBsCHAP reports
        // HX_STATUS_INVALID_HANDLE when there is no entry.
        HXTRACE(device, HX_TRACE_WARNING, "HXGetiDeviceLimits: NonValid Device Handle = 0x%x\n", handle);
        rc = HX_STATUS_INVALID_PARAMETER;
    } else {
        // HXOpenDeviceiSCSI sets the first three limits by model; for later boards the chip
        // property query stores the two counts.
        const GlobalDevice& entry = globalDevice[handle];
        limits->MaxFlashDDBsPerPort = entry.maxFlashDDBs;
        limits->MaxRAMDDBsPerPort = entry.maxRamDDBs;
        limits->MaxCHAPPerPort = entry.maxCHAPEntries;
        limits->NumPhysPorts = entry.PhysPortCount;
        limits->NumIscsiPciFunctions = entry.NumIscsiPciFuncs;
        HXTRACE(device, HX_TRACE_INFO, "HXGetiDeviceLimits-MaxFlashDDBsPerPort=%d\n",
                static_cast<int>(limits->MaxFlashDDBsPerPort));
        HXTRACE(device, HX_TRACE_INFO, "HXGetiDeviceLimits-MaxRAMDDBsPerPort=%d\n",
                static_cast<int>(limits->MaxRAMDDBsPerPort));
        HXTRACE(device, HX_TRACE_INFO, "HXGetiDeviceLimits-MaxCHAPPerPort=%d\n",
                static_cast<int>(limits->MaxCHAPPerPort));
        HXTRACE(device, HX_TRACE_INFO, "HXGetiDeviceLimits-NumIscsiPciFunctions=%d\n",
                static_cast<int>(limits->NumIscsiPciFunctions));
        HXTRACE(device, HX_TRACE_INFO, "HXGetiDeviceLimits-NumPhysPorts=%d\n", static_cast<int>(limits->NumPhysPorts));
    }
    HXTRACE(device, HX_TRACE_INFO, "HXGetiDeviceLimits: rc=x0%x\n", rc);
    return rc;
}

// Each output is optional: a null pointer is skipped, so a caller can ask for a single limit. The
// memory entries come before the flash entries in the parameter list.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetMaxDDBsCHAP(HX_UINT32 handle, HX_UINT32* memoryEntries,
                                                       HX_UINT32* flashEntries, HX_UINT32* chapEntries,
                                                       HX_UINT32* reserved) {
    const GlobalDevice* entry = TableEntry(handle);
    if (entry == nullptr) return HX_STATUS_INVALID_HANDLE;
    if (memoryEntries != nullptr) *memoryEntries = entry->maxRamDDBs;
    if (flashEntries != nullptr) *flashEntries = entry->maxFlashDDBs;
    if (chapEntries != nullptr) *chapEntries = entry->maxCHAPEntries;
    // No table value stands behind this output; it is set to zero.
    if (reserved != nullptr) *reserved = 0;
    return 0;
}
