// Boot code files as first-series adapters take them: chains of PCI expansion
// ROM images (55 AA ROM header, PCI data structure, byte sum of zero per
// image), and the malformed files a real file can be. Shared by hximage and
// the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hxsim::image {

inline constexpr std::uint16_t kRomVendorVarnel = 0x1F3D;
inline constexpr std::uint16_t kRomDeviceAllGen1 = 0x61FF;
inline constexpr std::uint8_t kRomCodeX86 = 0;
inline constexpr std::uint8_t kRomCodeFCode = 1;
inline constexpr std::uint8_t kRomCodeEfi = 3;

struct RomImagePlan {
    std::uint8_t codeType = kRomCodeX86;
    std::uint16_t deviceId = 0x6110;       // PCIR + 6
    std::uint16_t vendorId = kRomVendorVarnel;  // PCIR + 4
    std::uint16_t lengthUnits = 8;         // image length in units of 512 bytes (PCIR + 0x10)
    std::uint8_t revisionMajor = 0x02;
    std::uint8_t revisionMinor = 0x05;
    std::uint8_t level = 0x70;             // PCIR + 0x3C
    std::uint16_t pcirOffset = 0x24;       // ROM header + 0x18
    bool last = false;                     // PCIR + 0x15 bit 7
    std::uint16_t romVendorId = 0;         // ROM header + 0x20 (x86 images); 0 leaves 0
    std::string boardModel;                // PCIR + 0x20
    std::uint8_t seed = 0x11;              // code bytes
    // Bytes actually built: 0 means lengthUnits x 512 (a differing size makes
    // an image whose length field lies about it).
    std::size_t builtSize = 0;
};

// One image, its checksum byte set so that it sums to 0.
std::vector<std::uint8_t> BuildRomImage(const RomImagePlan& plan);
// Images one after the other.
std::vector<std::uint8_t> BuildRomChain(std::span<const RomImagePlan> images);

// The usual chain of a first-series model: x86 BIOS (device = model code),
// FCode and EFI (0x61FF), the last one marked.
std::vector<RomImagePlan> Gen1ChainPlan(std::uint16_t modelCode);

// Named boot code files, sound and broken, for hximage and the tests.
struct BootcodeVariant {
    std::string_view name;
    std::string_view description;
};
std::span<const BootcodeVariant> BootcodeVariants();
// The file of a variant for a model code; nullopt for an unknown name.
std::optional<std::vector<std::uint8_t>> BuildBootcodeVariant(std::string_view name, std::uint16_t modelCode);

// The 8-bit sum of bytes, and a filler block of `size` bytes that sums to 0.
std::uint8_t ByteSum(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ZeroSumFiller(std::size_t size, std::uint8_t seed);

}  // namespace hxsim::image
