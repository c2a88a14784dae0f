// Finding adapter ports, probing them and claiming adapter table entries for
// them. The exported probe and MAC read are declared in hxm/hxm_open.h.
#pragma once

#include "hxm/hxm.h"
#include "hxm/hxm_open.h"

namespace hxm {

// The SCSI port of the adapter port with that instance number (adapter ports
// counted from 0 in port order). false when there is none.
bool FindAdapterPort(HX_UINT32 instance, HX_UINT32* port);

// Opens the adapter port with that instance number and claims an adapter
// table entry for it: the entry that last held the same adapter (same MAC
// address) when it is free, else the first free entry, which then forgets
// everything of the adapter it held before. Detects the model and reads the
// portal properties. 0 and the entry number in *handle, or a status with
// *handle 0. The caller holds the access mutex.
HX_UINT32 OSD_OpenDevice(HX_UINT32 instance, HX_UINT32* handle);

// The number of instances 0 to 127 whose probe answers 1. Returns 0.
HX_UINT32 OSD_GetHbaCount(HX_UINT32 handle, HX_UINT32* count);

}  // namespace hxm
