// What the event queue and the poll thread share inside the library.
#pragma once

#include <atomic>

#include "events/aen_area.h"
#include "ground/adapter_table.h"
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

// The pieces of a retrieval that work on the area alone (its bytes are
// written by other processes; every index read from it is checked first).
// The caller holds the access mutex.
//
// The entry of the area that belongs to this instance (index, identifier and
// owner tag all match).
bool IsMine(const HX_AEN_SHARED_AREA& a, const AenMembers& s);
// The first free entry, or -1 when all ten are taken.
int FirstFreeEntry(const HX_AEN_SHARED_AREA& a);
// Takes entry index (0 to 9) for this instance and recounts instanceCount.
void TakeEntry(HX_AEN_SHARED_AREA& a, AenMembers& s, int index, HX_INT32 interval);
// No entry is taken by an instance that has retrieved lately (or whose last
// retrieval lies ahead of now).
bool NoLiveInstance(const HX_AEN_SHARED_AREA& a);
// Stores the driver's event records (length bytes of 32-byte records; empty
// ones skipped) into the ring and counts the retrieval. Returns how many
// were stored.
HX_UINT32 StoreDriverRecords(HX_AEN_SHARED_AREA& a, const HX_UINT8* buffer, HX_UINT32 length);
// Copies what came into the ring since this instance's last read (the whole
// ring and *overrun = 1 when more than the ring came) and moves the
// instance's position past what it delivered.
HX_UINT32 ReadSinceLastRead(HX_UINT32 handle, HX_AEN_SHARED_AREA& a, AenMembers& s, HX_AEN_RECORD* records,
                            HX_UINT32 maxRecords, HX_UINT32* count, HX_UINT32* overrun);

// Makes closing an adapter handle stop its poll thread and detach its events.
void InstallEventCloseHook();

}  // namespace hxm::events
