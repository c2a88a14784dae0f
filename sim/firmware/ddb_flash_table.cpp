/*
 * Finds where a port's saved targets lie in later-series flash, and erases them on either series.
 * The place comes from the flash's own layout table and the board port. The erase looks that place
 * up first and writes nothing when there is none; on the first series it goes through the data
 * areas and leaves the flash array alone.
 */
#include "sim/firmware/ddb_flash_table.h"

#include <vector>

#include "sim/firmware/ddb_table.h"
#include "sim/image/flash_family.h"
#include "sim/image/flash_layout.h"

namespace hxsim::fw {

std::optional<FlashDdbPlace> FlashDdbTablePlace(const AdapterConfig& config, const FlashArray& flash,
                                                std::uint32_t flashEntries) {
    const auto& bytes = flash.bytes();
    if (bytes.size() <= image::kLayoutTableAddress) return std::nullopt;
    const auto table =
        image::DecodeLayoutTable(std::span<const std::uint8_t>(bytes).subspan(image::kLayoutTableAddress));
    if (!table) return std::nullopt;
    const image::LayoutEntry* region = image::FindRegion(*table, kRegionTargetEntries);
    const std::uint64_t portTable = static_cast<std::uint64_t>(flashEntries) * ddb::kFlashEntrySize;
    // The region must hold the tables of port 0 up to this port, multiplied in 64 bits so that the
    // product cannot wrap. With 512 entries a table takes 262144 bytes, so port 1 starts that far
    // in and needs a region of 524288.
    if (region == nullptr || portTable * (config.boardPort + 1) > region->size) return std::nullopt;
    return FlashDdbPlace{region->start + static_cast<std::uint32_t>(portTable * config.boardPort),
                         static_cast<std::size_t>(portTable)};
}

AreaResult ClearFlashDdbs(const AdapterConfig& config, DataAreas& areas, FlashArray* flash,
                          std::uint32_t flashEntries) {
    if (!IsGen2OrLater(config.generation())) {
        const AreaInfo* info = DataAreas::Info(area::kDdbFlash);
        if (info == nullptr) return AreaResult::UnknownType;
        return areas.Write(area::kDdbFlash, 0, std::vector<std::uint8_t>(info->size, 0), 0);
    }
    const auto place = flash != nullptr ? FlashDdbTablePlace(config, *flash, flashEntries) : std::nullopt;
    if (!place) return AreaResult::OutOfRange;
    const std::vector<std::uint8_t> erased(place->size, 0xFF);
    switch (flash->WriteInPlace(place->address, erased, kFlashOptionStart | kFlashOptionCommit)) {
        case FlashResult::Ok:
            return AreaResult::Ok;
        case FlashResult::SaveFailed:
            return AreaResult::SaveFailed;
        default:
            return AreaResult::OutOfRange;
    }
}

}  // namespace hxsim::fw
