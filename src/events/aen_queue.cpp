// The event queue shared by the processes that watch one adapter port:
// enable, retrieve, disable, the valid time and the process-wide switch.
//
// The area holds a ring of the last 256 events. Only the instance whose
// retrieval count is current drains the driver into it; every instance reads
// the ring from its own position. Positions are kept as ring sequence numbers
// (records ever written), so an instance always knows how many records came
// since its last read, whoever drained them, and flags an overrun exactly
// when more than the ring holds came.
#include <cstring>

#include "adapter/open_close.h"
#include "events/aen_area.h"
#include "events/aen_state.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/sleep_event.h"
#include "ground/trace.h"
#include "transport/transport.h"

namespace hxm::events {

std::atomic<HX_UINT32> aenSupportDisabled{0};

namespace {

constexpr HX_UINT32 kMaskNone = 0;
constexpr HX_UINT32 kMaskAll = 0xFFFFFFFFu;
constexpr HX_UINT32 kBroadcastParam1 = 1;
constexpr HX_UINT32 kBroadcastParam2 = 0x60320;
// Liveness: an instance that has not retrieved for three of its intervals is
// gone; intervals count in whole seconds at least.
constexpr std::int64_t kMinLivenessIntervalMs = 1000;

HX_AEN_SHARED_AREA* AreaOf(const AenMembers& s) { return static_cast<HX_AEN_SHARED_AREA*>(s.area); }

HX_UINT32 SetEventMask(HX_UINT32 handle, HX_UINT32 mask) {
    HX_UINT8 buffer[16] = {};
    StoreLe32(buffer, 0, mask);
    HX_UINT32 returned = 0;
    return OSD_Ioctl(handle, EXT_CC_REG_AEN, 0, buffer, sizeof buffer, buffer, sizeof buffer, &returned, 0, 0);
}

// A tag that tells this process's instances from every other's: the process
// id in the low 22 bits, a count of this process's enables above.
HX_UINT32 NewOwnerTag() {
    static std::atomic<HX_UINT32> counter{0};
    const HX_UINT32 tag = (OSD_GetProcessId() & 0x3FFFFFu) | ((++counter & 0x3FFu) << 22);
    return tag == 0 ? 1 : tag;
}

// How an entry's last retrieval stands against now: within three of its
// intervals, longer ago, or as far ahead of now (a garbage stamp, or one
// taken before the clock was set back).
enum class Liveness { Live, Gone, Ahead };

Liveness LivenessOf(const HX_AEN_INSTANCE& e, std::int64_t nowMs) {
    const std::int64_t interval = e.interval < kMinLivenessIntervalMs ? kMinLivenessIntervalMs : e.interval;
    const std::int64_t age = nowMs - StampMs(e.lastSeen);
    if (age > 3 * interval) return Liveness::Gone;
    return age < -3 * interval ? Liveness::Ahead : Liveness::Live;
}

// Entries the clean-up frees: those gone, and those seen far ahead, which
// would otherwise hold their entry until that time came. Freeing the entry
// of an instance that is alive is safe: it takes a free entry again on its
// next retrieval, with its position kept.
bool IsStale(const HX_AEN_INSTANCE& e, std::int64_t nowMs) { return LivenessOf(e, nowMs) != Liveness::Live; }

// Driver reporting that the last instance switched off is switched on again
// for an instance that attaches or comes back while the area lives on.
HX_UINT32 ResumeReporting(HX_UINT32 handle, HX_AEN_SHARED_AREA& a) {
    if (a.reportingOff != kReportingOffByLast) return 0;
    const HX_UINT32 rc = SetEventMask(handle, kMaskAll);
    if (rc == 0) a.reportingOff = kReportingOn;
    return rc;
}

// One driver retrieval into the ring. The driver hands each record out once,
// so the request is sent once per retrieval.
HX_UINT32 DrainDriver(ExportFrame& f, HX_AEN_SHARED_AREA& a) {
    HX_UINT8 buffer[kDriverBufferSize] = {};
    HX_UINT32 returned = 0;
    const HX_UINT32 rc =
        OSD_Ioctl(f.Handle(), EXT_CC_GET_AEN, 0, buffer, sizeof buffer, buffer, sizeof buffer, &returned, 0, 0);
    if (rc != 0) {
        f.Trace(HX_TRACE_ERROR, "Error: HXGetAeniSCSI, driver retrieval failed, statusRet = %#x\n", rc);
        return rc;
    }
    StoreDriverRecords(a, buffer, returned > sizeof buffer ? sizeof buffer : returned);
    return 0;
}

}  // namespace

bool IsMine(const HX_AEN_SHARED_AREA& a, const AenMembers& s) {
    if (s.instanceId < 0 || s.instanceId >= static_cast<HX_INT32>(kMaxInstances)) return false;
    const HX_AEN_INSTANCE& e = a.instance[s.instanceId];
    return e.instanceId == static_cast<HX_UINT32>(s.instanceId) && e.ownerTag == s.ownerTag;
}

int FirstFreeEntry(const HX_AEN_SHARED_AREA& a) {
    for (HX_UINT32 i = 0; i < kMaxInstances; ++i)
        if (!EntryTaken(a, i)) return static_cast<int>(i);
    return -1;
}

void TakeEntry(HX_AEN_SHARED_AREA& a, AenMembers& s, int index, HX_INT32 interval) {
    HX_AEN_INSTANCE& e = a.instance[index];
    e.instanceId = static_cast<HX_UINT32>(index);
    e.ownerTag = s.ownerTag;
    e.interval = interval;
    e.lastSeen = Now();
    s.instanceId = index;
    HX_UINT32 live = 0;
    for (HX_UINT32 i = 0; i < kMaxInstances; ++i) live += EntryTaken(a, i) ? 1 : 0;
    a.instanceCount = live;
}

bool NoLiveInstance(const HX_AEN_SHARED_AREA& a) {
    // An entry seen ahead of now may be a live instance's after the clock was
    // set back: the area is not started afresh under it.
    const std::int64_t now = StampMs(Now());
    for (HX_UINT32 i = 0; i < kMaxInstances; ++i)
        if (EntryTaken(a, i) && LivenessOf(a.instance[i], now) != Liveness::Gone) return false;
    return true;
}

HX_UINT32 StoreDriverRecords(HX_AEN_SHARED_AREA& a, const HX_UINT8* buffer, HX_UINT32 length) {
    const HX_UINT32 records = length / kDriverRecordSize;
    std::uint64_t sequence = Sequence(a);
    HX_UINT32 write = WriteIndex(a);
    HX_UINT32 stored = 0;
    for (HX_UINT32 r = 0; r < records; ++r) {
        const HX_UINT8* record = buffer + r * kDriverRecordSize;
        if (LoadLe32(record, 0) == 0) continue;
        HX_AEN_RECORD& slot = a.ring[write];
        slot.eventCode = LoadLe32(record, 0);
        for (int p = 0; p < 7; ++p) slot.eventParam[p] = LoadLe32(record, 4 + 4 * p);
        slot.received = Now();
        write = (write + 1) % kRingSize;
        ++sequence;
        ++stored;
    }
    a.writeIndex = write;
    SetSequence(a, sequence);
    a.retrievalCount += 1;
    return stored;
}

void vnutil_CleanUpQueue(HX_UINT32 handle, bool removeSelf) {
    GlobalDevice* d = TableEntry(handle);
    if (d == nullptr || d->aen.area == nullptr) return;
    AenMembers& s = d->aen;
    HX_AEN_SHARED_AREA& a = *AreaOf(s);
    const std::int64_t now = StampMs(Now());
    HX_UINT32 live = 0;
    for (HX_UINT32 i = 0; i < kMaxInstances; ++i) {
        HX_AEN_INSTANCE& e = a.instance[i];
        const bool mine = static_cast<HX_INT32>(i) == s.instanceId && IsMine(a, s);
        if (!EntryTaken(a, i) || (removeSelf && mine) || (!mine && IsStale(e, now))) {
            e.instanceId = kFreeEntry;
            e.ownerTag = 0;
            continue;
        }
        ++live;
    }
    a.instanceCount = live;
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_CleanUpQueue: userCount = %d\n", static_cast<int>(live));
}

HX_UINT32 vnutil_GetQueueList(HX_UINT32 handle, HX_AEN_SHARED_AREA* area, HX_UINT32 startIndex,
                              HX_AEN_RECORD* records, HX_UINT32* count, HX_UINT32 maxRecords, HX_TIMESTAMP validTime,
                              HX_UINT32 wholeRing, HX_UINT32 slots, HX_UINT32* walked) {
    if (walked != nullptr) *walked = 0;
    GlobalDevice* d = TableEntry(handle);
    if (area == nullptr || records == nullptr || count == nullptr || maxRecords == 0 || d == nullptr) {
        HXTRACE(handle, HX_TRACE_WARNING, "vnutil_GetQueueList: Null parameter\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    *count = 0;
    HX_UINT32 status = 0;
    // The broadcast record, once per instance.
    const HX_TIMESTAMP& stamp = area->broadcast.received;
    HX_TIMESTAMP& seen = d->aen.broadcastSeen;
    if (area->broadcastPending != 0 && (stamp.time != seen.time || stamp.millitm != seen.millitm)) {
        records[0] = area->broadcast;
        *count = 1;
        seen = stamp;
        area->broadcastPending -= 1;
    }
    HX_UINT32 index = (wholeRing != 0 ? WriteIndex(*area) : startIndex) % kRingSize;
    if (wholeRing != 0) slots = kRingSize;
    HX_UINT32 done = 0;
    if (*count >= maxRecords) status = HX_STATUS_BUFFER_TOO_SMALL;
    while (status == 0 && done < slots) {
        const HX_AEN_RECORD& slot = area->ring[index];
        // A slot that never held an event (code 0 never enters the ring) is
        // passed over like one received before the valid time.
        if (slot.eventCode != 0 && NotEarlier(slot.received, validTime)) records[(*count)++] = slot;
        index = (index + 1) % kRingSize;
        ++done;
        if (*count >= maxRecords) status = HX_STATUS_BUFFER_TOO_SMALL;
    }
    if (walked != nullptr) *walked = done;
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetQueueList: ret = %x\n", status);
    return status;
}

HX_UINT32 ReadSinceLastRead(HX_UINT32 handle, HX_AEN_SHARED_AREA& a, AenMembers& s, HX_AEN_RECORD* records,
                            HX_UINT32 maxRecords, HX_UINT32* count, HX_UINT32* overrun) {
    // What came since this instance's last read, by sequence numbers.
    const std::uint64_t sequence = Sequence(a);
    std::uint64_t behind = 0;
    if (s.nextSequence > sequence) {
        // The area was started afresh while this instance was away.
        behind = sequence;
        *overrun = 1;
    } else {
        behind = sequence - s.nextSequence;
    }
    if (behind > kRingSize) *overrun = 1;
    const bool wholeRing = behind >= kRingSize;
    const HX_UINT32 slots = wholeRing ? kRingSize : static_cast<HX_UINT32>(behind);
    const HX_UINT32 start = (WriteIndex(a) + kRingSize - slots) % kRingSize;
    HX_UINT32 walked = 0;
    const HX_UINT32 rc = vnutil_GetQueueList(handle, &a, start, records, count, maxRecords, s.validTime,
                                             wholeRing ? 1 : 0, slots, &walked);

    // The records delivered (and those the valid time passed over) are
    // consumed; a full buffer leaves the rest for the next call.
    if (rc == 0 || rc == HX_STATUS_BUFFER_TOO_SMALL) {
        s.nextSequence = sequence - slots + walked;
        s.readIndex = (start + walked) % kRingSize;
        s.retrievalCount = a.retrievalCount;
    }
    return rc;
}

}  // namespace hxm::events

using namespace hxm;
using namespace hxm::events;

extern "C" HXM_API HX_UINT32 HXM_CALL HXDisableAENSupport(HX_UINT32 flag) {
    aenSupportDisabled.store(HXIsVMwareOS() != 0 ? 1 : flag);
    return 0;
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXEnableAeniSCSI(HX_UINT32 handle, HX_INT32 interval) {
    if (aenSupportDisabled.load() != 0) return 0;
    HX_EXPORT_FRAME(f, "HXEnableAeniSCSI", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckHandle()) return f.Leave(HX_STATUS_INVALID_HANDLE);
    InstallEventCloseHook();
    GlobalDevice& d = *f.Device();
    AenMembers& s = d.aen;

    // E1.
    if (s.area != nullptr) {
        f.Trace(HX_TRACE_WARNING, "Debug: HXEnableAeniSCSI, Aens all ready enabled.\n");
        return f.Leave(HX_STATUS_AEN_ALREADY_ENABLED);
    }

    // E2.
    char name[kAreaNameSize];
    AreaName(d.mac_addr, name, sizeof name);
    void* view = nullptr;
    OSD_HANDLE mapping = OSD_INVALID_HANDLE;
    bool created = false;
    if (OSD_CreateSharedMemory(&view, &mapping, name, 0, 0, &created) != 0 || view == nullptr) {
        f.Trace(HX_TRACE_ERROR, "Error: HXEnableAeniSCSI, can not create shared memory.\n");
        return f.Leave(HX_STATUS_SHMEM_CREATE_FAILED);
    }
    HX_AEN_SHARED_AREA& a = *static_cast<HX_AEN_SHARED_AREA*>(view);

    // An area of this layout that another port created is never shared.
    if (!created && a.version == kAreaVersion && std::memcmp(a.macAddress, d.mac_addr, sizeof a.macAddress) != 0) {
        OSD_FreeSharedMemory(view, mapping);
        f.Trace(HX_TRACE_ERROR, "Error: HXEnableAeniSCSI, shared memory %s belongs to another adapter port.\n", name);
        return f.Leave(HX_STATUS_SHMEM_CREATE_FAILED);
    }

    // E7. Another layout version.
    if (!created && a.version != kAreaVersion && a.version != 0) {
        if (a.broadcastPending == 0) {
            HX_AEN_RECORD record{};
            record.eventCode = HX_AEN_CODE_VERSION_CONFLICT;
            record.eventParam[0] = kBroadcastParam1;
            record.eventParam[1] = kBroadcastParam2;
            record.received = Now();
            a.broadcastPending = static_cast<HX_UINT8>(a.instanceCount & 0xFF);
            a.broadcast = record;
            s.versionConflict = 1;
        }
        const int version = a.version;
        OSD_FreeSharedMemory(view, mapping);
        f.Trace(HX_TRACE_WARNING,
                "Debug: HXEnableAeniSCSI, Version out of sync, shared version = %d, this version = %dn\n", version,
                static_cast<int>(kAreaVersion));
        return f.Leave(HX_STATUS_SHMEM_INCOMPATIBLE);
    }

    // E3. A new area, one whose creator did not finish, or one left behind by
    // instances that are all gone, starts afresh: the driver's reporting is
    // reset (off, which empties its queue, then all on).
    const bool fresh = created || a.version == 0 || NoLiveInstance(a);
    if (fresh) {
        if (HX_UINT32 rc = SetEventMask(handle, kMaskNone); rc != 0) {
            f.Trace(HX_TRACE_ERROR, "Error: HXEnableAeniSCSI, Can not disable Aens, statusRet = %#x\n", rc);
            OSD_FreeSharedMemory(view, mapping);
            return f.Leave(rc);
        }
        if (HX_UINT32 rc = SetEventMask(handle, kMaskAll); rc != 0) {
            f.Trace(HX_TRACE_ERROR, "Error: HXEnableAeniSCSI, Can not enable Aens, statusRet = %#x\n", rc);
            OSD_FreeSharedMemory(view, mapping);
            return f.Leave(rc);
        }
        a.version = 0;
        std::memset(view, 0, sizeof(HX_AEN_SHARED_AREA));
        std::memcpy(a.macAddress, d.mac_addr, sizeof a.macAddress);
        for (auto& e : a.instance) e.instanceId = kFreeEntry;
        SetSequence(a, 0);
        a.version = kAreaVersion;  // last: the area is complete
    } else if (HX_UINT32 rc = ResumeReporting(handle, a); rc != 0) {
        f.Trace(HX_TRACE_ERROR, "Error: HXEnableAeniSCSI, Can not enable Aens, statusRet = %#x\n", rc);
        OSD_FreeSharedMemory(view, mapping);
        return f.Leave(rc);
    }

    // E5.
    s.area = view;
    s.areaMapping = mapping;
    s.areaCreated = fresh ? 1 : 0;
    s.instanceId = -1;
    s.ownerTag = NewOwnerTag();
    vnutil_CleanUpQueue(handle, false);

    // E6.
    const int index = FirstFreeEntry(a);
    if (index < 0) {
        f.Trace(HX_TRACE_WARNING, "Debug: HXEnableAeniSCSI, max instances exceeded\n");
        return f.Leave(HX_STATUS_MAX_INSTANCES);
    }
    TakeEntry(a, s, index, interval);
    s.pollInterval = interval;
    s.readIndex = WriteIndex(a);
    s.nextSequence = Sequence(a);
    s.retrievalCount = a.retrievalCount;
    if (fresh || a.instanceCount == 1) {
        f.Trace(HX_TRACE_WARNING, "Debug: HXEnableAeniSCSI, retrieve and dump for windows.\n");
        HX_AEN_RECORD discard[kRingSize];
        HX_UINT32 count = 0;
        HX_UINT32 overrun = 0;
        (void)HXGetAeniSCSI(handle, discard, kRingSize, &count, &overrun);
    }
    (void)OSD_SetupSleep(handle);
    return f.Exit(0, "Exit: HXEnableAeniSCSI, statusRet = %x\n", 0u);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetAeniSCSI(HX_UINT32 handle, HX_AEN_RECORD* records, HX_UINT32 maxRecords,
                                                    HX_UINT32* count, HX_UINT32* overrun) {
    if (aenSupportDisabled.load() != 0) return 0;
    HX_EXPORT_FRAME(f, "HXGetAeniSCSI", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    // G1.
    if (overrun == nullptr || count == nullptr || records == nullptr || maxRecords == 0) {
        f.Trace(HX_TRACE_WARNING, "HXGetAeniSCSI: Null parameter\n");
        if (overrun != nullptr) *overrun = 0;
        if (count != nullptr) *count = 0;
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    *overrun = 0;
    *count = 0;
    if (!f.CheckHandle()) return f.Leave(HX_STATUS_INVALID_HANDLE);
    AenMembers& s = f.Device()->aen;

    // G2.
    if (s.area == nullptr || s.instanceId == -1) {
        f.Trace(HX_TRACE_WARNING, "Debug: HXGetAeniSCSI, Aens not enabled for this instance.\n");
        return f.Leave(HX_STATUS_AEN_NOT_ENABLED);
    }
    HX_AEN_SHARED_AREA& a = *AreaOf(s);

    // G3. An instance dropped as gone by another takes a free entry again.
    if (!IsMine(a, s)) {
        const int index = FirstFreeEntry(a);
        if (index < 0) {
            f.Trace(HX_TRACE_WARNING, "Debug: HXGetAeniSCSI, max hxm instances exceeded.\n");
            return f.Leave(HX_STATUS_MAX_INSTANCES);
        }
        TakeEntry(a, s, index, s.pollInterval);
        if (HX_UINT32 rc = ResumeReporting(handle, a); rc != 0)
            f.Trace(HX_TRACE_ERROR, "Error: HXGetAeniSCSI, Can not enable Aens, statusRet = %#x\n", rc);
    }
    a.instance[s.instanceId].lastSeen = Now();

    // G4.
    if (s.versionConflict != 0) {
        f.Trace(HX_TRACE_WARNING, "Error: HXGetAeniSCSI, Local out of sync, abort retrieval.\n");
        return f.Leave(HX_STATUS_SHMEM_INCOMPATIBLE);
    }

    // G5. The instance whose retrieval count is current drains the driver,
    // and so does one that has read everything in the ring: its drain
    // cannot take anything from the others, who read the ring by sequence.
    if (s.retrievalCount == a.retrievalCount || s.nextSequence == Sequence(a)) {
        if (HX_UINT32 rc = DrainDriver(f, a); rc != 0) return f.Leave(rc);
    }

    // G6, G7.
    const HX_UINT32 rc = ReadSinceLastRead(handle, a, s, records, maxRecords, count, overrun);
    return f.Exit(rc, "Exit: HXGetAeniSCSI, statusRet = %x\n", rc);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXDisableAeniSCSI(HX_UINT32 handle, HX_UINT32 force) {
    if (aenSupportDisabled.load() != 0) return 0;
    HX_EXPORT_FRAME(f, "HXDisableAeniSCSI", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckHandle()) return f.Leave(HX_STATUS_INVALID_HANDLE);
    AenMembers& s = f.Device()->aen;
    // D1.
    if (s.area == nullptr) {
        f.Trace(HX_TRACE_INFO, "HXDisableAeniSCSI: AENs not enabled\n");
        return f.Leave(HX_STATUS_AEN_NOT_CURRENTLY_ENABLED);
    }
    HX_AEN_SHARED_AREA& a = *AreaOf(s);
    // D2. The last live instance: gone instances are dropped first, and an
    // attachment without an entry is never the last.
    vnutil_CleanUpQueue(handle, false);
    const bool holdsEntry = IsMine(a, s);
    const bool last = holdsEntry ? a.instanceCount <= 1 : a.instanceCount == 0;
    HX_UINT32 result = 0;
    if (force != 0 || last) {
        result = SetEventMask(handle, kMaskNone);
        if (result == 0) a.reportingOff = force != 0 ? kReportingOffByForce : kReportingOffByLast;
    }
    // D3.
    vnutil_CleanUpQueue(handle, true);
    OSD_FreeSharedMemory(s.area, s.areaMapping);
    s.area = nullptr;
    s.areaMapping = OSD_INVALID_HANDLE;
    s.areaCreated = 0;
    s.instanceId = -1;
    return f.Exit(result, "Exit: HXDisableAeniSCSI, statusRet = %x\n", result);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXSetAENValidTime(HX_UINT32 handle, const HX_TIMESTAMP* validTime) {
    if (aenSupportDisabled.load() != 0) return 0;
    HX_EXPORT_FRAME(f, "HXSetAENValidTime", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckHandle()) return f.Leave(HX_STATUS_INVALID_HANDLE);
    AenMembers& s = f.Device()->aen;
    if (s.area == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXSetAENValidTime: AENs not enabled.\n");
        return f.Leave(HX_STATUS_AEN_NOT_ENABLED);
    }
    if (validTime != nullptr) {
        std::memcpy(&s.validTime, validTime, sizeof s.validTime);
    } else {
        s.validTime = Now();
    }
    return f.Exit(0, "Exit: HXSetAENValidTime, rc = %#x\n", 0u);
}
