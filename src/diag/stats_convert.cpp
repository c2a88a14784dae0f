/*
 * Turns raw firmware statistics records into the caller's structures. The slot readers fetch
 * big-endian values at multiples of 8 bytes, PutCounter stores them by counter number, and each
 * iSCSI converter is the map between the two. Nothing here keeps state or checks a length, so the
 * caller must have fetched enough bytes first.
 */
#include "diag/stats_convert.h"

#include <cstring>

#include "ground/le.h"

namespace hxm {
namespace {

std::uint64_t LoadBe64(const std::uint8_t* p, std::size_t offset) {
    return (static_cast<std::uint64_t>(LoadBe32(p, offset)) << 32) | LoadBe32(p, offset + 4);
}

// Counter i of a caller record of 64-bit counters (through bytes, so packed
// records are never reached through a misaligned reference).
void PutCounter(void* record, unsigned i, std::uint64_t value) {
    StoreLe64(record, kStatsSlotSize * i, value);
}

// The composite counters of the 0x6122 passthru record: unsigned sums of
// bytes and words of neighbouring slots.
std::uint64_t Bytes(const std::uint8_t* r, unsigned low, unsigned mid) {
    // With 0x34 in slot low and 0x12 in slot mid the result is 0x1234.
    return StatsSlotByte(r, low) + (static_cast<std::uint64_t>(StatsSlotByte(r, mid)) << 8);
}
// The cast widens the high word before the shift; as a plain int, 0x8000 or more would reach the
// sign bit.
std::uint64_t Words(const std::uint8_t* r, unsigned low, unsigned high) {
    return StatsSlotWord(r, low) + (static_cast<std::uint64_t>(StatsSlotWord(r, high)) << 16);
}

}  // namespace

std::uint64_t StatsSlot(const std::uint8_t* record, unsigned k) { return LoadBe64(record, kStatsSlotSize * k); }
std::uint8_t StatsSlotByte(const std::uint8_t* record, unsigned k) { return record[kStatsSlotSize * k]; }
std::uint16_t StatsSlotWord(const std::uint8_t* record, unsigned k) { return LoadBe16(record, kStatsSlotSize * k); }

void ConvertGenStats(const std::uint8_t* record, HX_GEN_STATS* out) {
    std::memcpy(static_cast<void*>(out), record, sizeof *out);
}

void ConvertIscsiStats6110(const std::uint8_t* record, HX_ISCSI_STATS* out) {
    // Counter 13 is skipped and keeps the caller's value.
    for (unsigned i = 0; i < 35; ++i)
        if (i != 13) PutCounter(out, i, StatsSlot(record, i));
}

void ConvertIscsiStats6122(const std::uint8_t* r, HX_ISCSI_STATS* out) {
    // Counters taken from one whole slot each.
    static constexpr struct {
        // Counters 15 and 20 to 24 are missing because they are composed below; 13 is not written
        // at all.
        unsigned counter, slot;
    } kSlots[] = {{0, 0},   {1, 1},   {2, 15},  {3, 16},  {4, 25},  {5, 26},  {6, 31},  {7, 32},  {8, 33},
                  {9, 34},  {10, 35}, {11, 36}, {12, 37}, {14, 39}, {16, 43}, {17, 44}, {18, 45}, {19, 46},
                  {25, 58}, {26, 59}, {27, 60}, {28, 61}, {29, 62}, {30, 63}, {31, 64}, {32, 65}, {33, 66},
                  {34, 67}};
    for (const auto& s : kSlots) PutCounter(out, s.counter, StatsSlot(r, s.slot));
    // Slot 40 holds the top byte: 0x01, 0x02, 0x03 in slots 40, 41, 42 give 0x010203.
    PutCounter(out, 15,
               StatsSlotByte(r, 42) + (static_cast<std::uint64_t>(StatsSlotByte(r, 41)) << 8) +
                   (static_cast<std::uint64_t>(StatsSlotByte(r, 40)) << 16));
    PutCounter(out, 20, Bytes(r, 47, 48));
    PutCounter(out, 21, Words(r, 49, 50));
    PutCounter(out, 22, Words(r, 51, 52));
    // For counters 23 and 24 the low part is in the higher slot, the reverse of 20 to 22.
    PutCounter(out, 23, Words(r, 54, 53));
    PutCounter(out, 24, Bytes(r, 56, 55));
}

void ConvertIscsiStatsExt(const std::uint8_t* r, HX_ISCSI_STATS_EXT* out) {
    for (unsigned i = 0; i < 68; ++i)
        if (i != 38) PutCounter(out, i, StatsSlot(r, i));
}

void ConvertIscsiStats6132(const std::uint8_t* r, HX_ISCSI_STATS_6132* out) {
    for (unsigned i = 0; i < 82; ++i) PutCounter(out, i, StatsSlot(r, i));
}

void ConvertIscsiStats6B42(const std::uint8_t* r, HX_ISCSI_STATS_6B42* out) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(out);
    // Each field keeps its offset and width; only its byte order changes.
    for (std::size_t at = 0; at < 656; at += 8) StoreLe64(bytes, at, LoadBe64(r, at));
    // Widths matter here: swapping two 32-bit fields as one 64-bit value would also exchange their
    // places.
    for (std::size_t at = 656; at < 672; at += 4) StoreLe32(bytes, at, LoadBe32(r, at));
    for (std::size_t at = 672; at < 688; at += 8) StoreLe64(bytes, at, LoadBe64(r, at));
    for (std::size_t at = 688; at < kExtStatsUsedSize; at += 4) StoreLe32(bytes, at, LoadBe32(r, at));
}

}  // namespace hxm
