// The firmware's statistics records and their conversion into the caller's
// records. Firmware counters are big-endian; every conversion writes the
// caller's counters in host (little-endian) order and leaves the counters it
// does not name as the caller set them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hxm/hxm_stats.h"

namespace hxm {

// Firmware record sizes.
inline constexpr std::size_t kGenStatsRecordSize = 64;         // general statistics (Get Data 1)
inline constexpr std::size_t kIscsiStatsRecordSize = 288;      // iSCSI statistics (Get Data 2), slots 0-35
inline constexpr std::size_t kExtStatsRecordSize = 4096;       // extended statistics (Get Data 14), buffer
inline constexpr std::size_t kExtStatsUsedSize = 1040;         // the part of it the conversions read
inline constexpr std::size_t kStatsPassthru6122Size = 936;     // statistics passthru record, model 0x6122
inline constexpr std::size_t kStatsPassthruOtherSize = 1048;   // the same on other models
inline constexpr std::size_t kStatsSlotSize = 8;

// Slot k of a firmware record: the 8 bytes at 8 * k read as a big-endian
// 64-bit number; its first byte, and its first two bytes read big-endian.
std::uint64_t StatsSlot(const std::uint8_t* record, unsigned k);
std::uint8_t StatsSlotByte(const std::uint8_t* record, unsigned k);
std::uint16_t StatsSlotWord(const std::uint8_t* record, unsigned k);

// The conversions. `record` holds at least the bytes each one reads.
void ConvertGenStats(const std::uint8_t* record, HX_GEN_STATS* out);                 // 56 bytes as they are
void ConvertIscsiStats6110(const std::uint8_t* record, HX_ISCSI_STATS* out);         // iSCSI record, slots 0-34
void ConvertIscsiStats6122(const std::uint8_t* passthru, HX_ISCSI_STATS* out);       // passthru record
void ConvertIscsiStatsExt(const std::uint8_t* passthru, HX_ISCSI_STATS_EXT* out);    // passthru record
void ConvertIscsiStats6132(const std::uint8_t* extended, HX_ISCSI_STATS_6132* out);  // extended record
void ConvertIscsiStats6B42(const std::uint8_t* extended, HX_ISCSI_STATS_6B42* out);  // extended record

}  // namespace hxm
