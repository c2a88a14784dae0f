// Counting, opening and closing adapters (exports in hxm/hxm_open.h), and the
// trace dump of an adapter table entry.
#pragma once

#include "hxm/hxm.h"
#include "hxm/hxm_open.h"

namespace hxm {

// Writes every field of the entry of handle to the trace at level 1024, one
// line each, with traceDevice as the trace device. 0, or
// HX_STATUS_INVALID_HANDLE for a handle outside the table.
HX_UINT32 DumpGlobalDevice(HX_UINT32 traceDevice, HX_UINT32 handle);

// Why an open refuses an adapter whose model detection passed.
struct ModelRefusal {
    bool gen1 = false;            // a first-series model the library manages
    bool disabledOsprey = false;  // 0x6D42 without featureMask2 bit 0x01
    bool lowerModel = false;      // a first-series code that is not one of the Gen1 models
    bool refused = false;         // any of the reasons, or no model at all
};
ModelRefusal ClassifyModel(HX_UINT32 hbaModel, HX_UINT32 featureMask2Value);

// The per-port limits the library keeps for a model.
struct ModelLimits {
    HX_UINT32 maxFlashDDBs;
    HX_UINT32 maxRamDDBs;
    HX_UINT32 maxCHAPEntries;
};
ModelLimits LimitsOfModel(HX_UINT32 hbaModel);

// Called by HXCloseDeviceiSCSI for the handle before it takes the access
// mutex, so that a subsystem above can let go of what it holds for the handle
// (the event subsystem stops its poll thread and detaches its event area).
using AdapterCloseHook = void (*)(HX_UINT32 handle);
void SetAdapterCloseHook(AdapterCloseHook hook);

}  // namespace hxm
