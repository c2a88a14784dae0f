// Firmware download images of first-series adapters and iSCSI ROM files, and
// the broken variants a file can be. Shared by hximage and the tests.
//
// Download header (offsets from its start): "VRNL" at 16, the model number
// as a u32 in decimal (6110, 6122, 6132) at 20, the 32-byte version area at
// 96: a 'v' then the NUL-terminated version text from 97. The payload follows
// at 128. iSCSI ROM files carry the header 16 bytes into the file, unless
// their first word is 0x00020010.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hxsim::image {

inline constexpr std::size_t kDownloadHeaderBytes = 128;
inline constexpr std::uint32_t kRomFileUncheckedWord = 0x00020010;

struct DownloadImagePlan {
    std::uint32_t modelNumber = 6110;
    std::string version = "03.00.12";
    std::size_t size = 40000;         // whole file; below 128 the header is cut short
    bool badCookie = false;           // "VRNX"
    bool versionAreaErased = false;   // version area all 0xFF
    // The older numbering: 0xAA (6110) or 0xB6 (6122, 6132), 0x0F, then ten
    // '0' characters in bytes 20-31 in place of the u32 model number.
    bool olderNumbering = false;
    std::uint8_t seed = 0x3C;
};

// A firmware download image.
std::vector<std::uint8_t> BuildDownloadImage(const DownloadImagePlan& plan);

struct RomFilePlan {
    bool unchecked = false;  // first word 0x00020010, no header
    DownloadImagePlan header;  // the header at 16 (size is the whole file's)
};
std::vector<std::uint8_t> BuildIscsiRomFile(const RomFilePlan& plan);

struct FirmwareVariant {
    std::string_view name;
    std::string_view description;
};
std::span<const FirmwareVariant> FirmwareVariants();
// The file of a variant for a decimal model number; size 0 keeps the
// variant's own size. nullopt for an unknown name.
std::optional<std::vector<std::uint8_t>> BuildFirmwareVariant(std::string_view name, std::uint32_t modelNumber,
                                                              std::size_t size);

}  // namespace hxsim::image
