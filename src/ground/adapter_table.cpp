// The process-wide adapter table, the supported-model list, the series
// predicates, the feature masks and the VMware flag.
#include "ground/adapter_table.h"

namespace hxm {

namespace {

// The values every entry holds while it is free. Fields not set here stay zero;
// the event members take their own defaults.
constexpr GlobalDevice MakeInitialEntry() {
    GlobalDevice entry{};
    entry.hDevice = OSD_INVALID_HANDLE;
    entry.hSleepEvent = OSD_INVALID_HANDLE;  // no wake-up event yet (sleepReady 0)
    entry.DriverVersion = kAllOnes;
    entry.DeviceInstance = kAllOnes;
    entry.hbaModel = kAllOnes;
    entry.acbNotSupported = 0;
    entry.iSNS_V2_Supported = kAllOnes;
    entry.maxFlashDDBs = kAllOnes;
    entry.maxRamDDBs = kAllOnes;
    entry.maxCHAPEntries = kAllOnes;
    entry.physicalPortNum = kAllOnes;
    entry.pciFunctionNum = kAllOnes;
    entry.DeviceID = kAllOnes;
    entry.VendorID = kAllOnes;
    entry.SubVendorID = kAllOnes;
    entry.SubSystemID = kAllOnes;
    entry.chipVersion = kAllOnes;
    entry.PhysPortCount = kAllOnes;
    entry.NumIscsiPciFuncs = kAllOnes;
    entry.maxReserved = kAllOnes;
    return entry;
}

constexpr GlobalDevice kInitialEntry = MakeInitialEntry();

}  // namespace

// Constant-initialised, so that the table holds free entries from the moment
// the library is loaded, before any static constructor or export runs. A
// zero-filled entry would carry OS handle 0 and look open.
#define HXM_INITIAL_ENTRIES_10                                                                        \
    kInitialEntry, kInitialEntry, kInitialEntry, kInitialEntry, kInitialEntry, kInitialEntry,         \
        kInitialEntry, kInitialEntry, kInitialEntry, kInitialEntry
static_assert(kAdapterTableSize == 130, "the initialiser below lists 130 entries");
constinit GlobalDevice globalDevice[kAdapterTableSize] = {
    HXM_INITIAL_ENTRIES_10, HXM_INITIAL_ENTRIES_10, HXM_INITIAL_ENTRIES_10, HXM_INITIAL_ENTRIES_10,
    HXM_INITIAL_ENTRIES_10, HXM_INITIAL_ENTRIES_10, HXM_INITIAL_ENTRIES_10, HXM_INITIAL_ENTRIES_10,
    HXM_INITIAL_ENTRIES_10, HXM_INITIAL_ENTRIES_10, HXM_INITIAL_ENTRIES_10, HXM_INITIAL_ENTRIES_10,
    HXM_INITIAL_ENTRIES_10,
};
#undef HXM_INITIAL_ENTRIES_10

// The first code is a first-series code that model detection never reports,
// so it never lets an adapter through; it keeps the list in its known shape.
const HX_UINT32 kSupportedModels[11] = {
    0x6100,        HX_MODEL_6110, HX_MODEL_6122, HX_MODEL_6140, HX_MODEL_6150, HX_MODEL_6152,
    HX_MODEL_6132, HX_MODEL_6B42, HX_MODEL_6C42, HX_MODEL_6D42, kAllOnes,
};

constinit std::atomic<HX_UINT32> FeatureMask1{0};
constinit std::atomic<HX_UINT32> featureMask2{0};
constinit std::atomic<HX_UINT32> g_isVMwareOS{0};

void ResetGlobalDeviceEntry(GlobalDevice& entry) { entry = kInitialEntry; }

void InitGlobalDevice() {
    for (GlobalDevice& entry : globalDevice) ResetGlobalDeviceEntry(entry);
}

namespace {
// Set on the one thread that reads a candidate port through entry 128.
thread_local bool t_scratchOpenEntryLent = false;
}  // namespace

void LendScratchOpenEntry(bool lent) { t_scratchOpenEntryLent = lent; }

bool IsValidHandle(HX_UINT32 handle) {
    // Entry 128 holds the candidate port of an open in progress while the
    // open's own requests go to it; to anyone else it is no handle.
    const bool inRange = (handle >= kFirstHandle && handle <= kLastHandle) ||
                         (handle == kScratchOpenEntry && t_scratchOpenEntryLent);
    if (!inRange) return false;
    return globalDevice[handle].hDevice != OSD_INVALID_HANDLE;
}

bool vnutil_IsGen1Card(HX_UINT32 model) {
    return model == HX_MODEL_6110 || model == HX_MODEL_6122 || model == HX_MODEL_6132;
}

bool vnutil_IsGen2OrLater(HX_UINT32 model) {
    return model == HX_MODEL_6B42 || model == HX_MODEL_6C42 || model == HX_MODEL_6D42;
}

bool vnutil_IsGen3OrLater(HX_UINT32 model) { return model == HX_MODEL_6C42 || model == HX_MODEL_6D42; }

}  // namespace hxm
