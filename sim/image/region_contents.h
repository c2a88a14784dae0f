// The contents of each kind of flash region when a board leaves the factory.
//
// The flash regions of the later series hold the components of a flash
// image file (flash_components.h): firmware, CRBINIT, PCI Express tuning and
// boot loader with their headers or trailers, FC and FCoE firmware with their
// version text, boot code chains (x86, FCode and EFI images of the region's
// protocol function) with the layout locator. Other code regions: a
// 4-character tag, u32 length, then code. Data regions are erased (0xFF).
//
// The first-series data areas keep their own forms: firmware images with the
// header below, boot code as a chain of x86 and EFI images.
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

// The PCI device ID that boot code of a region carries on a family: the
// region's protocol function (NIC, FCoE, iSCSI or FC).
std::uint16_t BootChainDevice(std::uint16_t familyDevice, std::uint8_t regionCode);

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
