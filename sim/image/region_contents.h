// The contents of each kind of flash region when a board leaves the factory.
//
// Firmware regions: u32 length of the image, u32 version (major in bits 0-7,
// minor 8-15, subminor 16-31), "VFWI", u16 device ID, u16 region code, the
// download header fields (below), then code. Boot code regions: a chain of PCI option ROM images (x86 and
// EFI, each 0x55AA with its "PCIR" data structure and a byte sum of zero)
// followed by the 16-byte flash layout locator ("VFLT", 16-bit words summing
// to zero). Other code regions: a 4-character tag, u32 length, then code.
// Data regions are erased (0xFF).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/image/board_identity.h"
#include "sim/image/flash_family.h"

namespace hxsim::image {

inline constexpr std::size_t kOptionRomImageSize = 0x8000;
inline constexpr std::size_t kLayoutLocatorSize = 16;

// The region's bytes (plan.size of them).
std::vector<std::uint8_t> BuildRegion(const FamilyInfo& family, const RegionPlan& plan, const BoardIdentity& board,
                                      const ImageFlaws& flaws);

std::vector<std::uint8_t> BuildLayoutLocator(std::uint32_t tableAddress);

// A firmware image as the region (or a Gen1 firmware area) holds it, `size`
// bytes: the header above, then the download header fields at 16 ("VRNL",
// u32 model number in decimal) and at 96 ('v', then the version text), then
// code over half the size; erased after that.
std::vector<std::uint8_t> BuildFirmwareImage(const BoardIdentity& board, std::size_t size, std::uint32_t modelNumber,
                                             std::uint8_t seed);
// A boot code chain (x86 and EFI option ROM images, then the locator) in
// `size` erased bytes.
std::vector<std::uint8_t> BuildBootCodeChain(const BoardIdentity& board, std::size_t size, std::uint8_t seed);

}  // namespace hxsim::image
