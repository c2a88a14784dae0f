// A port's shared event area as other processes left it: header, ring,
// indexes, sequence block and instance entries of any value. One retrieval
// runs over it as the library makes it (clean-up of gone instances, taking an
// entry again, a driver drain, the read since the instance's last one, a
// second read, the disable's clean-up), and what each step promises holds:
// the entry table stays within its ten entries, the read fills no more than
// the caller's buffer, and a read that ended without a full buffer has taken
// everything, so the next one brings nothing.
//
// Input: a 40-byte prefix (the instance's own state, the caller's buffer
// size, the clock), then the area's 12,823 bytes, then the driver's answer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "events/aen_area.h"
#include "events/aen_state.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "osdep/osd_hooks.h"

namespace {

using namespace hxm;
using namespace hxm::events;

constexpr std::size_t kPrefix = 40;
constexpr HX_UINT32 kHandle = 5;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

HX_UINT32 LiveEntries(const HX_AEN_SHARED_AREA& a) {
    HX_UINT32 live = 0;
    for (HX_UINT32 i = 0; i < kMaxInstances; ++i) live += EntryTaken(a, i) ? 1 : 0;
    return live;
}

// One read into a buffer of maxRecords records with a guard record behind.
struct Read {
    HX_UINT32 status = 0;
    HX_UINT32 count = 0;
    HX_UINT32 overrun = 0;
    bool broadcast = false;
};

Read ReadOnce(HX_AEN_SHARED_AREA& a, AenMembers& s, HX_UINT32 maxRecords) {
    std::vector<HX_AEN_RECORD> records(maxRecords + 1);
    std::memset(records.data(), 0xA5, records.size() * sizeof(HX_AEN_RECORD));
    HX_AEN_RECORD guard;
    std::memcpy(&guard, &records[maxRecords], sizeof guard);
    const HX_UINT8 pendingBefore = a.broadcastPending;
    Read r;
    r.status = ReadSinceLastRead(kHandle, a, s, records.data(), maxRecords, &r.count, &r.overrun);
    r.broadcast = a.broadcastPending != pendingBefore;
    Check(r.status == 0 || r.status == HX_STATUS_BUFFER_TOO_SMALL);
    Check(r.count <= maxRecords);
    Check(std::memcmp(&guard, &records[maxRecords], sizeof guard) == 0);
    // Ring slots that never held an event are never handed out.
    for (HX_UINT32 i = r.broadcast ? 1 : 0; i < r.count; ++i) Check(records[i].eventCode != 0);
    Check(s.readIndex < kRingSize);
    Check(s.nextSequence <= Sequence(a));
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kPrefix) return 0;
    const std::uint8_t* prefix = data;
    data += kPrefix;
    size -= kPrefix;

    // The area in a buffer of exactly its size, so that any read or write
    // past it is caught.
    auto bytes = std::make_unique<HX_UINT8[]>(sizeof(HX_AEN_SHARED_AREA));
    const std::size_t areaBytes = size < sizeof(HX_AEN_SHARED_AREA) ? size : sizeof(HX_AEN_SHARED_AREA);
    std::memset(bytes.get(), 0, sizeof(HX_AEN_SHARED_AREA));
    std::memcpy(bytes.get(), data, areaBytes);
    auto& a = *reinterpret_cast<HX_AEN_SHARED_AREA*>(bytes.get());
    const std::uint8_t* driver = data + areaBytes;
    std::size_t driverBytes = size - areaBytes;
    if (driverBytes > kDriverBufferSize) driverBytes = kDriverBufferSize;

    // This instance's own state, as an earlier enable and reads left it.
    static const bool ready = [] {
        ResetGlobalDeviceEntry(globalDevice[kHandle]);
        return true;
    }();
    (void)ready;
    AenMembers& s = globalDevice[kHandle].aen;
    s = AenMembers{};
    s.area = &a;
    s.instanceId = static_cast<HX_INT32>(prefix[0] % (kMaxInstances + 1)) - 1;
    const HX_UINT32 maxRecords = 1 + static_cast<HX_UINT32>(prefix[1]) * 2;
    const std::uint8_t flags = prefix[2];
    s.pollInterval = static_cast<HX_INT32>(LoadLe32(prefix, 4));
    s.ownerTag = LoadLe32(prefix, 8);
    s.nextSequence = static_cast<std::uint64_t>(LoadLe32(prefix, 16)) << 32 | LoadLe32(prefix, 12);
    s.retrievalCount = LoadLe32(prefix, 20);
    if ((flags & 1) != 0) std::memcpy(&s.validTime, prefix + 24, sizeof s.validTime);
    // The clock: near the area's own stamps or anywhere.
    hxm_osd_use_virtual_clock(1, static_cast<std::uint64_t>(LoadLe32(prefix, 36)) * 1000 + prefix[3]);

    // The enable's question: is anyone still reading this area?
    (void)NoLiveInstance(a);

    // Clean-up of gone instances: every entry left is taken or free, and the
    // count is the number taken.
    vnutil_CleanUpQueue(kHandle, (flags & 2) != 0);
    Check(a.instanceCount == LiveEntries(a) && a.instanceCount <= kMaxInstances);
    for (const HX_AEN_INSTANCE& e : a.instance) Check(e.instanceId < kMaxInstances || e.instanceId == kFreeEntry);

    // An instance whose entry was dropped takes a free one again.
    if (!IsMine(a, s)) {
        const int index = FirstFreeEntry(a);
        if (index < 0) {
            Check(LiveEntries(a) == kMaxInstances);
            hxm_osd_use_virtual_clock(0, 0);
            return 0;
        }
        Check(index < static_cast<int>(kMaxInstances));
        TakeEntry(a, s, index, s.pollInterval);
        Check(IsMine(a, s));
        Check(a.instanceCount == LiveEntries(a));
    }
    a.instance[s.instanceId].lastSeen = Now();

    // A driver retrieval into the ring: the sequence counts what was stored.
    if ((flags & 4) != 0 || s.retrievalCount == a.retrievalCount || s.nextSequence == Sequence(a)) {
        const std::uint64_t before = Sequence(a);
        const HX_UINT32 write = WriteIndex(a);
        const HX_UINT32 stored = StoreDriverRecords(a, driver, static_cast<HX_UINT32>(driverBytes));
        Check(stored <= driverBytes / kDriverRecordSize);
        Check(Sequence(a) == before + stored);
        Check(WriteIndex(a) == (write + stored) % kRingSize);
    }

    // The read, then a second one: a read that did not fill the buffer took
    // everything, so the next brings nothing and flags nothing.
    const Read first = ReadOnce(a, s, maxRecords);
    if (first.status == 0) {
        Check(s.nextSequence == Sequence(a));
        const Read second = ReadOnce(a, s, maxRecords);
        Check(second.status == 0 && second.count == (second.broadcast ? 1u : 0u) && second.overrun == 0);
    } else {
        // A full buffer: reading on delivers the rest without repeats, and
        // ends within a ring's worth of reads.
        int reads = 1;
        while (ReadOnce(a, s, maxRecords).status != 0) Check(++reads <= static_cast<int>(kRingSize) + 2);
        Check(s.nextSequence == Sequence(a));
    }

    // The disable's clean-up frees this instance's entry.
    vnutil_CleanUpQueue(kHandle, true);
    Check(!IsMine(a, s));
    Check(a.instanceCount == LiveEntries(a));
    hxm_osd_use_virtual_clock(0, 0);
    return 0;
}
