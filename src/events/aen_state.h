// What the event queue and the poll thread share inside the library.
#pragma once

#include <atomic>

#include "events/aen_area.h"
#include "hxm/hxm.h"

namespace hxm::events {

// Non-zero: every event operation returns 0 at once (HXDisableAENSupport).
extern std::atomic<HX_UINT32> aenSupportDisabled;

// Drops the entries of instances that have not retrieved for three of their
// intervals, and this instance's own entry when removeSelf is set; recounts
// instanceCount. The caller holds the access mutex.
void vnutil_CleanUpQueue(HX_UINT32 handle, bool removeSelf);

// Copies ring records to the caller: the broadcast record once per instance,
// then `slots` slots from startIndex (all 256 from writeIndex, oldest first,
// when wholeRing is set) whose received stamp is not before validTime, until
// maxRecords are filled (HX_STATUS_BUFFER_TOO_SMALL, also when the buffer is
// filled exactly). *walked: the slots passed, copied or not. The caller holds
// the access mutex.
HX_UINT32 vnutil_GetQueueList(HX_UINT32 handle, HX_AEN_SHARED_AREA* area, HX_UINT32 startIndex,
                              HX_AEN_RECORD* records, HX_UINT32* count, HX_UINT32 maxRecords, HX_TIMESTAMP validTime,
                              HX_UINT32 wholeRing, HX_UINT32 slots, HX_UINT32* walked);

// Makes closing an adapter handle stop its poll thread and detach its events.
void InstallEventCloseHook();

}  // namespace hxm::events
