// Names, time stamps and checked readings of the shared event area.
#include "events/aen_area.h"

#include <cstdio>

namespace hxm::events {

void AreaName(const HX_UINT8 (&mac)[6], char* name, std::size_t size) {
    std::snprintf(name, size, "%s%02x%02x%02x%02x%02x%02x", kAreaNamePrefix, mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
}

HX_TIMESTAMP Now() {
    std::uint64_t ms = 0;
    OSD_GetTimeMs(&ms);
    HX_TIMESTAMP stamp{};
    // For example, 1,234,567 ms becomes time 1234 and millitm 567.
    stamp.time = static_cast<HX_INT32>(ms / 1000);
    stamp.millitm = static_cast<HX_UINT16>(ms % 1000);
    OSD_LocalZone(ms, &stamp.timezone, &stamp.dstflag);
    return stamp;
}

std::int64_t StampMs(const HX_TIMESTAMP& stamp) {
    // The seconds are widened first, since a 32-bit product would overflow past 2,147,483 seconds.
    return static_cast<std::int64_t>(stamp.time) * 1000 + stamp.millitm;
}

bool NotEarlier(const HX_TIMESTAMP& a, const HX_TIMESTAMP& b) {
    return a.time > b.time || (a.time == b.time && a.millitm >= b.millitm);
}

std::uint64_t Sequence(HX_AEN_SHARED_AREA& a) {
    const HX_UINT32 write = WriteIndex(a);
    if (a.sequenceMagic != kSequenceMagic) {
        // A ring kept so far only by writeIndex: its count starts there.
        SetSequence(a, write);
        return write;
    }
    std::uint64_t sequence = (static_cast<std::uint64_t>(a.sequenceHigh) << 32) | a.sequenceLow;
    // Unsigned wrap keeps this right across the ring's end. With 256 slots, sequence 510 stands at
    // slot 254; a write index of 3 gives 5 behind, so the sequence becomes 515, which is slot 3
    // again.
    const HX_UINT32 behind = (write - static_cast<HX_UINT32>(sequence % kRingSize)) % kRingSize;
    if (behind != 0) {
        sequence += behind;
        // The corrected count is stored, so the same slots are not added again at the next call.
        SetSequence(a, sequence);
    }
    return sequence;
}

void SetSequence(HX_AEN_SHARED_AREA& a, std::uint64_t sequence) {
    a.sequenceLow = static_cast<HX_UINT32>(sequence);
    a.sequenceHigh = static_cast<HX_UINT32>(sequence >> 32);
    // The magic marks the block as kept; without it Sequence restarts from the write index.
    a.sequenceMagic = kSequenceMagic;
}

}  // namespace hxm::events
