// The whole flash of a board of a family with a flash layout table, as it
// leaves the factory (or with the flaws a broken board is asked to have).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/image/board_identity.h"
#include "sim/image/flash_family.h"
#include "sim/image/flash_layout.h"

namespace hxsim::image {

struct FlashImage {
    FamilyInfo family;
    LayoutTable layout;              // as written at 0x3F1000
    std::vector<std::uint8_t> bytes; // family.flashSize bytes
};

// nullopt with a message for a device ID without a layout table or regions
// that do not fit.
std::optional<FlashImage> BuildFlashImage(const BoardIdentity& board, const ImageFlaws& flaws, std::string& error);

// One region of a built image, by the first layout entry with the code.
std::optional<std::vector<std::uint8_t>> RegionBytes(const FlashImage& image, std::uint8_t code);

}  // namespace hxsim::image
