// The flash families of the adapters that carry a flash layout table, by PCI
// device ID: what size their flash is, which regions it holds and where the
// board configuration keeps the OEM model text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace hxsim::image {

inline constexpr std::uint16_t kDeviceGen2 = 0x6E22;
inline constexpr std::uint16_t kDeviceGen3 = 0x6E32;
inline constexpr std::uint16_t kDeviceGen3Osprey = 0x6E42;
// The FC function of the Kestrel family.
inline constexpr std::uint16_t kDeviceFcKestrel = 0x6F31;

// Where the flash layout table lies in every family.
inline constexpr std::uint32_t kLayoutTableAddress = 0x3F1000;
inline constexpr std::uint32_t kLayoutEntriesAddress = 0x3F1008;
// The sector the table sits in stays free of regions.
inline constexpr std::uint32_t kLayoutSectorStart = 0x3F0000;
inline constexpr std::uint32_t kLayoutSectorEnd = 0x400000;
inline constexpr std::uint32_t kSectorSize = 0x10000;

// Region codes the image code fills with more than erased bytes.
namespace region {
inline constexpr std::uint8_t kFcFirmware = 0x01;
inline constexpr std::uint8_t kFcoeBootCode = 0x07;
inline constexpr std::uint8_t kNicBootCode = 0x2E;
inline constexpr std::uint8_t kIscsiBootCode = 0x4F;
inline constexpr std::uint8_t kChap = 0x63;
inline constexpr std::uint8_t kIscsiParameters = 0x65;
inline constexpr std::uint8_t kCrbInit = 0x70;
inline constexpr std::uint8_t kBoardConfig = 0x71;
inline constexpr std::uint8_t kBootLoader = 0x72;
inline constexpr std::uint8_t kPegTune = 0x73;
inline constexpr std::uint8_t kFirmwareRev54 = 0x74;
inline constexpr std::uint8_t kVpd = 0x81;
inline constexpr std::uint8_t kFirmware = 0x97;
inline constexpr std::uint8_t kFcoeBootCode2 = 0xA2;
inline constexpr std::uint8_t kFcoeFirmware = 0xA4;
inline constexpr std::uint8_t kMinidumpTemplate = 0xA3;
inline constexpr std::uint8_t kResetSequence = 0xB1;
}  // namespace region

// What a region holds, which decides how the image code fills it.
enum class RegionKind {
    Data,         // adapter data, erased (0xFF) until written
    Firmware,     // a firmware image: header with its version, then code
    BootCode,     // a PCI option ROM image chain with a layout locator
    Code,         // other code or tables: a small header, then code
    BoardConfig,  // the board configuration record
    Vpd,          // vital product data
};

struct RegionPlan {
    std::uint8_t code;
    std::uint32_t size;
    RegionKind kind;
    std::uint8_t attribute;
};

struct FamilyInfo {
    std::uint16_t deviceId;
    std::string_view name;  // "gen2", "gen3", "gen3-6e42"
    std::uint32_t flashSize;
    std::size_t boardConfigRecordSize;  // 4092 or 8192
    std::size_t oemModelOffset;         // the first 4-character piece; the second follows it
    std::span<const RegionPlan> regions;
};

// nullopt for a device ID without a flash layout table (Gen1 adapters).
std::optional<FamilyInfo> FamilyForDevice(std::uint16_t deviceId);
std::optional<FamilyInfo> FamilyByName(std::string_view name);
std::span<const FamilyInfo> AllFamilies();

}  // namespace hxsim::image
