// Boot code components of the later series: chains of PCI option ROM images
// that carry the maker's data areas (x86: hardware type code at 0x14, "SVID"
// and the subsystem vendor ID at 0x1C, device ID at 0x2A, "MODL" and the
// model name at 0x40, the "MEKCP " boot settings block; EFI and FCode:
// hardware type code at 0x0E and subsystem device ID at 0x10), each image's
// bytes summing to zero through its last byte, then the flash layout table
// locator. Shared by hximage and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hxsim::image {

struct BootRomPlan {
    std::uint8_t codeType = 0;          // 0 x86, 1 FCode, 3 EFI
    std::uint16_t vendorId = 0x1F3D;    // PCIR + 4
    std::uint16_t deviceId = 0x6E22;    // PCIR + 6
    std::uint16_t units = 4;            // length in 512-byte units (x86: also byte 2)
    std::uint8_t revisionMajor = 1;
    std::uint8_t revisionMinor = 0;
    bool last = false;
    bool dataArea = true;               // the maker's data area
    bool commonModel = false;           // x86: "MODL" and a model name
    std::uint16_t ssvid = 0x1F3D;
    std::uint16_t ssdid = 0x0100;
    std::uint8_t hardwareCode = 0x42;
    std::optional<std::vector<std::uint8_t>> settings;  // x86: 508 bytes after "MEKCP " (the block
                                                        // runs from its third byte)
    std::uint8_t seed = 1;
};

// The PCI data structure of every image built here.
inline constexpr std::size_t kBootRomPcirOffset = 0x60;
// Where the "MEKCP " marker of an x86 image with settings lies.
inline constexpr std::size_t kBootRomSettingsMarker = 0x100;

std::vector<std::uint8_t> BuildBootRomImage(const BootRomPlan& plan);
// The images one after the other, then (when given) the locator, then 0xFF up
// to componentSize (0: no padding).
std::vector<std::uint8_t> BuildBootRomChain(std::span<const BootRomPlan> images, bool locator,
                                            std::size_t componentSize = 0);
// x86, FCode and EFI images of the maker for a device, the EFI one last.
std::vector<BootRomPlan> BootRomChainPlan(std::uint16_t deviceId, std::uint16_t ssdid, std::uint8_t hardwareCode);

}  // namespace hxsim::image
