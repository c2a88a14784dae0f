// The shared event area of one adapter port: its byte layout, which every
// process and library version that watches the port must agree on, and the
// helpers that read it. The area is written by other processes, so nothing
// read from it is used as an index before it is checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hxm/hxm.h"
#include "osdep/osd.h"

namespace hxm::events {

inline constexpr HX_UINT8 kAreaVersion = 1;
inline constexpr HX_UINT32 kRingSize = HX_AEN_RING_RECORDS;
inline constexpr HX_UINT32 kMaxInstances = HX_AEN_MAX_INSTANCES;
inline constexpr HX_UINT32 kFreeEntry = 0xFFFFFFFFu;
inline constexpr HX_UINT32 kDriverRecordSize = 32;
inline constexpr HX_UINT32 kDriverBufferSize = kRingSize * kDriverRecordSize;  // 8192
inline constexpr const char* kAreaNamePrefix = "IHXMGT_GetAENMapFile";

// The sequence block lives in the area's reserved bytes after the broadcast
// record: libraries that do not know it leave it zero and never read it.
inline constexpr HX_UINT32 kSequenceMagic = 0x51534548u;  // "HESQ"

// Driver event reporting as the last disable left it (a reserved byte).
inline constexpr HX_UINT8 kReportingOn = 0;
inline constexpr HX_UINT8 kReportingOffByLast = 1;  // the last instance detached
inline constexpr HX_UINT8 kReportingOffByForce = 2;  // a forced disable

#pragma pack(push, 1)
struct HX_AEN_INSTANCE {
    HX_TIMESTAMP lastSeen;   // the instance's last retrieval call
    HX_INT32 interval;       // its retrieval interval, ms
    HX_UINT32 instanceId;    // 0 to 9 (the entry's index), or kFreeEntry
    HX_UINT32 ownerTag;      // (reserved bytes) tag of the instance that holds the entry; 0 = unknown
};

struct HX_AEN_SHARED_AREA {
    HX_UINT8 version;                  // 0x0000
    HX_UINT8 reportingOff;             // 0x0001 (reserved bytes) kReporting...
    HX_UINT8 reserved1[3];             // 0x0002
    HX_UINT8 broadcastPending;         // 0x0005
    HX_UINT8 reserved2[2];             // 0x0006
    HX_AEN_RECORD broadcast;           // 0x0008
    // 0x0038, in the 208 reserved bytes: the ring's sequence block.
    HX_UINT32 sequenceMagic;           // kSequenceMagic once the block is kept
    HX_UINT32 sequenceLow;             // records ever written to the ring (64-bit)
    HX_UINT32 sequenceHigh;
    HX_UINT8 reserved3[196];           // 0x0044
    HX_AEN_RECORD ring[kRingSize];     // 0x0108
    HX_UINT32 writeIndex;              // 0x3108
    HX_UINT32 retrievalCount;          // 0x310C
    HX_UINT32 instanceCount;           // 0x3110
    HX_UINT8 reserved4[4];             // 0x3114
    HX_UINT8 macAddress[6];            // 0x3118
    HX_AEN_INSTANCE instance[kMaxInstances];  // 0x311E
    HX_UINT8 reserved5[9];             // 0x320E
};
#pragma pack(pop)

static_assert(sizeof(HX_AEN_INSTANCE) == 24);
static_assert(offsetof(HX_AEN_INSTANCE, lastSeen) == 0);
static_assert(offsetof(HX_AEN_INSTANCE, interval) == 12);
static_assert(offsetof(HX_AEN_INSTANCE, instanceId) == 16);
static_assert(offsetof(HX_AEN_INSTANCE, ownerTag) == 20);

static_assert(sizeof(HX_AEN_SHARED_AREA) == 12823 && sizeof(HX_AEN_SHARED_AREA) == 0x3217);
static_assert(sizeof(HX_AEN_SHARED_AREA) == kSharedMemorySize);
static_assert(offsetof(HX_AEN_SHARED_AREA, version) == 0x0000);
static_assert(offsetof(HX_AEN_SHARED_AREA, reportingOff) == 0x0001);
static_assert(offsetof(HX_AEN_SHARED_AREA, broadcastPending) == 0x0005);
static_assert(offsetof(HX_AEN_SHARED_AREA, broadcast) == 0x0008);
static_assert(offsetof(HX_AEN_SHARED_AREA, sequenceMagic) == 0x0038);
static_assert(offsetof(HX_AEN_SHARED_AREA, sequenceLow) == 0x003C);
static_assert(offsetof(HX_AEN_SHARED_AREA, sequenceHigh) == 0x0040);
static_assert(offsetof(HX_AEN_SHARED_AREA, reserved3) == 0x0044);
static_assert(offsetof(HX_AEN_SHARED_AREA, ring) == 0x0108);
static_assert(offsetof(HX_AEN_SHARED_AREA, writeIndex) == 0x3108);
static_assert(offsetof(HX_AEN_SHARED_AREA, retrievalCount) == 0x310C);
static_assert(offsetof(HX_AEN_SHARED_AREA, instanceCount) == 0x3110);
static_assert(offsetof(HX_AEN_SHARED_AREA, reserved4) == 0x3114);
static_assert(offsetof(HX_AEN_SHARED_AREA, macAddress) == 0x3118);
static_assert(offsetof(HX_AEN_SHARED_AREA, instance) == 0x311E);
static_assert(offsetof(HX_AEN_SHARED_AREA, reserved5) == 0x320E);
static_assert(offsetof(HX_AEN_RECORD, eventCode) == 0);
static_assert(offsetof(HX_AEN_RECORD, eventParam) == 4);
static_assert(offsetof(HX_AEN_RECORD, received) == 32);
static_assert(offsetof(HX_AEN_RECORD, reserved) == 44);
static_assert(offsetof(HX_TIMESTAMP, millitm) == 4);
static_assert(offsetof(HX_TIMESTAMP, timezone) == 6);
static_assert(offsetof(HX_TIMESTAMP, dstflag) == 8);

// The name of a port's area: the prefix and the six MAC bytes as two
// lower-case hex digits each, so that two ports never share a name. name
// holds at least kAreaNameSize bytes.
inline constexpr std::size_t kAreaNameSize = 20 + 12 + 1;
void AreaName(const HX_UINT8 (&mac)[6], char* name, std::size_t size);

// The current time as a time stamp, and time stamps as milliseconds.
HX_TIMESTAMP Now();
std::int64_t StampMs(const HX_TIMESTAMP& stamp);
// a is received at or after b (seconds signed, then milliseconds).
bool NotEarlier(const HX_TIMESTAMP& a, const HX_TIMESTAMP& b);

// Checked readings of the area.
inline HX_UINT32 WriteIndex(const HX_AEN_SHARED_AREA& a) { return a.writeIndex % kRingSize; }
// An entry is taken when its identifier is 0 to 9; anything else than that or
// kFreeEntry is a damaged entry and counts as free.
inline bool EntryTaken(const HX_AEN_SHARED_AREA& a, HX_UINT32 i) { return a.instance[i].instanceId < kMaxInstances; }

// The ring's sequence number (records ever written). Libraries that do not
// keep it advance writeIndex alone; the sequence then catches up by the
// slots they wrote (fewer than a lap is all that can be told).
std::uint64_t Sequence(HX_AEN_SHARED_AREA& a);
void SetSequence(HX_AEN_SHARED_AREA& a, std::uint64_t sequence);

}  // namespace hxm::events
