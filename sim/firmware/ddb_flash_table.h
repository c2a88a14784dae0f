// Where a port's flash target entries (its saved targets, 512 bytes each) are
// kept: on first-series adapters the "DDB flash" data area (type 0x8A); on
// later series this port's half of the target-entry flash region (code
// 0x6A), port 0's table first, then port 1's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sim/firmware/adapter_config.h"
#include "sim/firmware/data_areas.h"
#include "sim/firmware/flash_array.h"

namespace hxsim::fw {

inline constexpr std::uint8_t kRegionTargetEntries = 0x6A;

// This port's table in the flash of a later-series adapter: its first byte
// and its size (flashEntries x 512). nullopt when the flash has no layout
// table or no target-entry region large enough for this port's table.
struct FlashDdbPlace {
    std::uint32_t address;
    std::size_t size;
};
std::optional<FlashDdbPlace> FlashDdbTablePlace(const AdapterConfig& config, const FlashArray& flash,
                                                std::uint32_t flashEntries);

// Erases this port's flash target entries where they live: zeros over the
// data area on a first-series adapter, erased flash (0xFF) over the port's
// table on later ones. OutOfRange when a later-series flash has no place for
// them.
AreaResult ClearFlashDdbs(const AdapterConfig& config, DataAreas& areas, FlashArray* flash,
                          std::uint32_t flashEntries);

}  // namespace hxsim::fw
