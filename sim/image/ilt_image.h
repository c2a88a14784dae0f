// Flash image files that begin with an image layout table: the table (header,
// region entries, timestamp block, card-type lists) and the components it
// names. Small building blocks shared by hximage and the tests; plans may be
// made to lie (counts, lengths, checksum) to build the broken files a real
// file can be.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hxsim::image {

inline constexpr std::uint16_t kIltVendorVarnel = 0x1F3D;
inline constexpr std::uint16_t kIltAny = 0xFFFF;

struct IltCardEntryPlan {
    std::uint16_t deviceId = 0;
    std::uint16_t vendorId = kIltVendorVarnel;
    std::uint16_t ssvid = kIltAny;
    std::uint16_t ssdid = kIltAny;
};

struct IltCardListPlan {
    std::uint16_t cardType = 0;  // 0: the default list
    std::vector<IltCardEntryPlan> entries;
};

// One component of the file and its region entry.
struct IltComponentPlan {
    std::uint16_t regionType = 0;
    std::uint8_t version[3] = {0, 0, 0};
    std::uint16_t cardTypeMask = 0;
    std::uint16_t chipRevision = 0;
    std::vector<std::uint8_t> bytes;
    // Entry values that differ from where the bytes are put (lying entries).
    std::optional<std::uint32_t> offsetOverride;
    std::optional<std::uint32_t> sizeOverride;
};

struct IltPlan {
    std::string signature = "VFIM";
    std::uint16_t tableVersion = 1;
    std::uint8_t imageVersion[3] = {1, 0, 0};
    std::vector<IltComponentPlan> components;
    std::vector<IltCardListPlan> cardLists;
    std::uint32_t componentAlignment = 0x1000;  // components start on this boundary
    std::optional<std::uint16_t> regionCountOverride;
    std::optional<std::uint16_t> tableLengthOverride;
    std::optional<std::uint16_t> numberOfCardTypeOverride;
    bool checksumOff = false;  // the table's words do not sum to zero
};

// The length of the table the plan describes (header, entries, timestamp,
// card-type header and lists).
std::size_t IltTableLength(const IltPlan& plan);

// The whole file: the table at 0, the components after it on the alignment.
std::vector<std::uint8_t> BuildIltImage(const IltPlan& plan);

// Sets the table's checksum word so that its tableLength/2 words sum to zero.
void FixIltChecksum(std::vector<std::uint8_t>& image);

// One card list naming the device ID with wildcard subsystem IDs, as card
// type `cardType`, followed by the default list that names it too.
std::vector<IltCardListPlan> IltCardListsFor(std::uint16_t deviceId, std::uint16_t cardType = 1);

// Components as the adapter's loader checks them. Each one's little-endian
// 32-bit words sum to zero.
// Firmware: 03 00 40 40, version at 4-6, the covered length at 12.
std::vector<std::uint8_t> BuildFirmwareComponent(std::size_t size, const std::uint8_t version[3], std::uint8_t seed);
// CRBINIT (kind 0), PCI Express tuning (1), boot loader (2): a 32-byte
// trailer at size - 32 with kind 00 40 40 and the version at size - 28.
std::vector<std::uint8_t> BuildTrailerComponent(std::uint8_t kind, std::size_t size, const std::uint8_t version[3],
                                                std::uint8_t seed);

}  // namespace hxsim::image
