// The components of a flash image file as the later series' flash regions
// hold them, built for the simulated boards' factory flash and for hximage's
// flash image files, and read back by the simulated firmware when it boots.
//
// Firmware (regions 0x74, 0x97): a header at offset 0 with the signature
// bytes 03 00 40 40, the version in the second 32-bit word (major bits 0-7,
// minor 8-15, subminor 16-31) and at 12 the number N of bytes the 32-bit sum
// covers; the first N bytes sum to zero (the word at 8 makes it so).
//
// CRBINIT (0x70), PCI Express tuning (0x73), boot loader (0x72): a 32-byte
// trailer at the component's end with the signature bytes 00/01/02 00 40 40,
// the version bytes at trailer offsets 4, 5, 6 and a fix word at 8; all 32-bit
// words of the component sum to zero.
//
// FC and FCoE firmware (0x01, 0xA4): a text "... Firmware Version x.yy.zz $"
// in the first 256 bytes, then code.
//
// Boot code (0x07, 0x2E, 0x4F, 0xA2): a chain of PCI option ROM images (x86,
// FCode, EFI; the last one marked), then the 16-byte "VFLT" locator. The x86
// image's data area holds the hardware type code at 0x14, "SVID" at 0x1C
// with the subsystem vendor ID at 0x20, the device ID at 0x2A, "MODL" at 0x40
// with the model name at 0x44, "$$VNVER$$ " and the full version text at
// 0x180, and the "MEKCP " marker whose last four
// characters begin the 512 bytes of the adapter's boot settings (the block
// starts at the marker + 2). EFI and FCode images carry the hardware type
// code at 0x0E and the subsystem device ID at 0x10.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/image/board_identity.h"

namespace hxsim::image {

inline constexpr std::uint32_t kSignatureCrbInit = 0x40400000;
inline constexpr std::uint32_t kSignaturePegTune = 0x40400001;
inline constexpr std::uint32_t kSignatureBootLoader = 0x40400002;
inline constexpr std::uint32_t kSignatureFirmware = 0x40400003;
inline constexpr std::size_t kTrailerSize = 32;
inline constexpr std::size_t kFirmwareHeaderSize = 16;

// Where the boot settings block lies in the x86 image of a chain.
inline constexpr std::size_t kBootSettingsMarkerOffset = 0x200;
inline constexpr std::size_t kBootSettingsSize = 512;
inline constexpr std::size_t kX86DataPcirOffset = 0x60;

// The signature word of a trailer component's region code; 0 for others.
std::uint32_t TrailerSignature(std::uint8_t regionCode);

// `size` bytes (a multiple of 4, at least 32): code, then the trailer.
std::vector<std::uint8_t> BuildTrailerComponent(std::uint32_t signature, const Version3& version, std::size_t size,
                                                std::uint8_t seed);
// `size` bytes (a multiple of 4, at least 16): the header, code up to
// `covered` bytes (the sum's range, a multiple of 4), erased after that.
std::vector<std::uint8_t> BuildFirmwareComponent(const Version3& version, std::size_t size, std::size_t covered,
                                                 std::uint8_t seed);
// `size` bytes (at least 256): the version text, then code.
std::vector<std::uint8_t> BuildTextFirmwareComponent(const char* kind, const Version3& version, std::size_t size,
                                                     std::uint8_t seed);

struct BootChainPlan {
    std::uint16_t deviceId = 0;  // PCIR device ID: the protocol function's
    std::uint16_t subVendorId = 0;
    std::uint16_t subSystemId = 0;
    std::string model;  // at most 18 characters
    std::uint8_t major = 2;
    std::uint8_t minor = 10;
    std::uint16_t subminor = 0;
    std::vector<std::uint8_t> codeTypes = {0, 1, 3};  // x86, FCode, EFI
    std::size_t imageSize = 0x4000;                   // each image, a multiple of 512
    std::vector<std::uint8_t> bootSettings;           // kBootSettingsSize bytes (the first four become "KCP "), or empty
    bool locator = true;
    std::uint8_t seed = 0x40;
};
// The chain, then the locator when asked.
std::vector<std::uint8_t> BuildBootChain(const BootChainPlan& plan);
// A chain that is given (a real option ROM file), then the locator.
std::vector<std::uint8_t> WithLocator(std::vector<std::uint8_t> chain);

// Reading back. The version of a firmware component whose signature and sum
// hold; nullopt otherwise.
std::optional<Version3> FirmwareComponentVersion(std::span<const std::uint8_t> bytes);
// The version of a trailer component with this signature at the start of a
// region: its end is where the region's erased fill begins (or the region's
// end), and its words must sum to zero.
std::optional<Version3> TrailerComponentVersion(std::span<const std::uint8_t> region, std::uint32_t signature);
// The boot settings block of the chain's first image, when it has one.
std::optional<std::vector<std::uint8_t>> BootSettings(std::span<const std::uint8_t> chain);

// 32-bit little-endian word sum of the first `bytes` bytes.
std::uint32_t WordSum32(std::span<const std::uint8_t> bytes);

}  // namespace hxsim::image
