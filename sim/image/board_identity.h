// What the flash image of one board is built from: its PCI identity, board
// identifier, addresses, serial number, OEM model and VPD texts, and the
// versions its code regions carry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/image/vpd_image.h"

namespace hxsim::image {

using MacAddress = std::array<std::uint8_t, 6>;

struct Version3 {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint16_t subminor = 0;
};

struct BoardIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
    std::uint16_t subVendorId = 0;
    std::uint16_t subSystemId = 0;
    std::uint16_t boardId = 0;
    std::uint16_t portCount = 1;
    MacAddress baseMac{};  // port 0; port n adds n to the last byte
    std::string serialNumber;
    std::string oemModel;  // at most 8 characters, kept as two 4-character pieces
    // VPD texts.
    std::string identifier;
    std::string partNumber;
    std::string engineeringCode;
    std::string manufacturerId;
    std::string manufacturingDate;
    std::string flashPackageVersion;  // "aa.bb.cc"; written as the FFV field
    // The VPD given field by field; when present it stands in place of the
    // one built from the texts above (its size is the reader's).
    std::optional<VpdContents> vpd;
    // Versions of the code regions.
    Version3 firmware;
    Version3 bootCode;
};

// The MAC address of a port of the board.
MacAddress PortMac(const BoardIdentity& board, unsigned port);

// How the image departs from a sound one.
struct ImageFlaws {
    std::uint16_t layoutVersion = 1;    // 0 or above 255: a table readers refuse
    bool duplicateBoardConfig = false;  // a second 0x71 entry after the first, with another OEM model
    VpdDefect vpdDefect = VpdDefect::None;
};

// Bytes of VPD at the start of the VPD region.
inline constexpr std::size_t kFlashVpdSize = 1024;

// The VPD the board's VPD region holds (before any flaw).
VpdContents BoardVpd(const BoardIdentity& board, std::size_t size);
// The read-only field that carries the flash package version ("VA" =
// "FFVaa.bb.cc"); nullopt when the board has none.
std::optional<VpdField> FlashPackageVersionField(const BoardIdentity& board);

}  // namespace hxsim::image
