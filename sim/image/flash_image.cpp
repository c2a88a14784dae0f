/*
 * Builds a whole flash image in memory: PlaceRegions picks the addresses, BuildRegion makes the
 * contents, and both land in one byte vector. The layout table is encoded last, once its entry
 * list is final. RegionBytes goes the other way and cuts a region out again through the image's
 * own layout entries.
 */
#include "sim/image/flash_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/image/region_contents.h"

namespace hxsim::image {

std::optional<FlashImage> BuildFlashImage(const BoardIdentity& board, const ImageFlaws& flaws, std::string& error) {
    auto family = FamilyForDevice(board.deviceId);
    if (!family) {
        char text[64];
        std::snprintf(text, sizeof text, "device 0x%04X has no flash layout table", board.deviceId);
        error = text;
        return std::nullopt;
    }
    auto entries = PlaceRegions(*family);
    if (entries.empty()) {
        error = "the regions of " + std::string(family->name) + " do not fit its flash";
        return std::nullopt;
    }
    // Starting from 0xFF leaves the gaps between regions reading as erased flash.
    FlashImage image{*family, {}, std::vector<std::uint8_t>(family->flashSize, 0xFF)};
    // PlaceRegions adds one entry per plan in the same order, so index i names the same region in
    // both lists.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto region = BuildRegion(*family, family->regions[i], board, flaws);
        std::memcpy(image.bytes.data() + entries[i].start, region.data(), region.size());
    }
    image.layout.version = flaws.layoutVersion;
    image.layout.entries = entries;
    if (flaws.duplicateBoardConfig) {
        // A second board configuration entry, later in the list, pointing at
        // a copy with another OEM model in the free part of the table's sector.
        const auto* first = FindRegion(image.layout, region::kBoardConfig);
        LayoutEntry copy = *first;
        copy.start = kLayoutSectorStart + 0x8000;
        copy.end = copy.start + copy.size - 1;
        BoardIdentity other = board;
        other.oemModel = "DUPLICAT";
        const RegionPlan plan{region::kBoardConfig, copy.size, RegionKind::BoardConfig, first->attribute};
        const auto region = BuildRegion(*family, plan, other, flaws);
        std::memcpy(image.bytes.data() + copy.start, region.data(), region.size());
        // The append waits until here because `first` points into this vector and push_back may
        // move its elements. At the end of the list the copy stays behind the original, which
        // FindRegion still returns.
        image.layout.entries.push_back(copy);
    }
    const auto table = EncodeLayoutTable(image.layout);
    std::memcpy(image.bytes.data() + kLayoutTableAddress, table.data(), table.size());
    return image;
}

std::optional<std::vector<std::uint8_t>> RegionBytes(const FlashImage& image, std::uint8_t code) {
    const auto* entry = FindRegion(image.layout, code);
    // The sum is taken in 64 bits: start 0xFFFFF000 with size 0x2000 would wrap to 0x1000 in 32
    // bits and pass the test.
    if (entry == nullptr || static_cast<std::uint64_t>(entry->start) + entry->size > image.bytes.size())
        return std::nullopt;
    return std::vector<std::uint8_t>(image.bytes.begin() + entry->start,
                                     image.bytes.begin() + entry->start + entry->size);
}

}  // namespace hxsim::image
