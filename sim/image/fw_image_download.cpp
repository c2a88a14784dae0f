// Firmware download images, iSCSI ROM files and their variants.
#include "sim/image/fw_image_download.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ground/le.h"

namespace hxsim::image {
namespace {

// These offsets count from the start of the download header, except kRomHeaderAt, which counts
// from the start of a ROM file. The cookie of a ROM file therefore lies at byte 32 of the file.
constexpr std::size_t kCookieAt = 16;
constexpr std::size_t kModelAt = 20;
constexpr std::size_t kVersionAreaAt = 96;
constexpr std::size_t kVersionTextAt = 97;
constexpr std::size_t kVersionAreaSize = 32;
constexpr std::size_t kRomHeaderAt = 16;

// The header and payload of an image at `at` in out (bytes past the end are dropped).
void WriteImage(std::vector<std::uint8_t>& out, std::size_t at, const DownloadImagePlan& plan) {
    // The scratch image is at least a full header long, so every field below can be written
    // without a length check even for a short file. For a 100-byte file at offset 0 it holds 128
    // bytes, and the final copy takes the first 100.
    std::vector<std::uint8_t> image(std::max(out.size() - std::min(out.size(), at), kDownloadHeaderBytes), 0);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(plan.seed + i * 13);
    // Clears the pattern from the header again; the version text relies on these zeros for its
    // terminating NUL. The payload keeps the pattern by its index, so with seed 0x3C its first
    // byte, at 128, is 0xBC.
    std::memset(image.data(), 0, kDownloadHeaderBytes);
    std::memcpy(image.data() + kCookieAt, plan.badCookie ? "VRNX" : "VRNL", 4);
    if (plan.olderNumbering) {
        // Every model number other than 6110 gets 0xB6. The two model bytes and ten '0' characters
        // fill bytes 20 to 31.
        image[kModelAt] = plan.modelNumber == 6110 ? 0xAA : 0xB6;
        image[kModelAt + 1] = 0x0F;
        std::memset(image.data() + kModelAt + 2, '0', 10);
    } else {
        // Stored little-endian: 6110 is 0x17DE and becomes DE 17 00 00.
        hxm::StoreLe32(image.data(), kModelAt, plan.modelNumber);
    }
    if (plan.versionAreaErased) {
        std::memset(image.data() + kVersionAreaAt, 0xFF, kVersionAreaSize);
    } else {
        image[kVersionAreaAt] = 'v';
        // Two of the 32 bytes are reserved, one for the 'v' and one for the NUL, so text beyond 30
        // characters is cut.
        const std::size_t n = std::min(plan.version.size(), kVersionAreaSize - 2);
        std::memcpy(image.data() + kVersionTextAt, plan.version.data(), n);
    }
    const std::size_t n = std::min(image.size(), out.size() - std::min(out.size(), at));
    std::memcpy(out.data() + at, image.data(), n);
}

}  // namespace

std::vector<std::uint8_t> BuildDownloadImage(const DownloadImagePlan& plan) {
    std::vector<std::uint8_t> out(plan.size, 0);
    WriteImage(out, 0, plan);
    return out;
}

std::vector<std::uint8_t> BuildIscsiRomFile(const RomFilePlan& plan) {
    std::vector<std::uint8_t> out(plan.header.size, 0);
    // In a file with a header only the first 16 bytes keep this pattern, as WriteImage covers the
    // rest. An unchecked file keeps it everywhere after its first word.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(plan.header.seed + i * 5);
    if (plan.unchecked) {
        // Writes the word low byte first, 10 00 02 00, and stops early in a file shorter than four
        // bytes.
        for (std::size_t i = 0; i < 4 && i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(kRomFileUncheckedWord >> (8 * i));
        return out;
    }
    // This word must differ from kRomFileUncheckedWord, which marks a file without a header.
    if (out.size() >= 4) hxm::StoreLe32(out.data(), 0, 0x10000100);  // a ROM file's own first word
    WriteImage(out, kRomHeaderAt, plan.header);
    return out;
}

std::span<const FirmwareVariant> FirmwareVariants() {
    // Static storage keeps the returned span valid after the call. Each name here needs its branch
    // in BuildFirmwareVariant, which otherwise returns nullopt for it.
    static constexpr std::array kVariants = {
        FirmwareVariant{"firmware", "download image with version 03.00.12"},
        FirmwareVariant{"firmware-v2", "download image with version 02.01.07"},
        FirmwareVariant{"bad-cookie", "download image whose cookie is not VRNL"},
        FirmwareVariant{"version-erased", "download image whose version area is all 0xFF"},
        FirmwareVariant{"older-numbering", "download image with the older model bytes (AA/B6 0F '0'...)"},
        FirmwareVariant{"rom", "iSCSI ROM file with the download header 16 bytes in"},
        FirmwareVariant{"rom-unchecked", "iSCSI ROM file whose first word is 0x00020010"},
    };
    return kVariants;
}

std::optional<std::vector<std::uint8_t>> BuildFirmwareVariant(std::string_view name, std::uint32_t modelNumber,
                                                              std::size_t size) {
    DownloadImagePlan plan;
    plan.modelNumber = modelNumber;
    // Size 0 leaves the plan's default of 40000 bytes. The version "03.00.12" promised for
    // "firmware" is also a plan default.
    if (size != 0) plan.size = size;
    if (name == "firmware") return BuildDownloadImage(plan);
    if (name == "firmware-v2") {
        plan.version = "02.01.07";
        return BuildDownloadImage(plan);
    }
    if (name == "bad-cookie") {
        plan.badCookie = true;
        return BuildDownloadImage(plan);
    }
    if (name == "version-erased") {
        plan.versionAreaErased = true;
        return BuildDownloadImage(plan);
    }
    if (name == "older-numbering") {
        plan.olderNumbering = true;
        return BuildDownloadImage(plan);
    }
    if (name == "rom" || name == "rom-unchecked") {
        // ROM variants have their own default size, used only when the caller gave none; it is the
        // size of the whole file, including the 16 bytes before the header.
        if (size == 0) plan.size = 10000;
        return BuildIscsiRomFile({name == "rom-unchecked", plan});
    }
    return std::nullopt;
}

}  // namespace hxsim::image
