#include "sim/image/flash_family.h"

#include <array>

namespace hxsim::image {
namespace {

// Attribute bits of a layout entry: code that updates replace, adapter data
// that updates keep, and factory data that only manufacturing writes.
constexpr std::uint8_t kAttrCode = 0x01;
constexpr std::uint8_t kAttrData = 0x02;
constexpr std::uint8_t kAttrFactory = 0x04;

constexpr RegionPlan Data(std::uint8_t code, std::uint32_t size) { return {code, size, RegionKind::Data, kAttrData}; }
constexpr RegionPlan Code(std::uint8_t code, std::uint32_t size) { return {code, size, RegionKind::Code, kAttrCode}; }
constexpr RegionPlan Firmware(std::uint8_t code, std::uint32_t size) {
    return {code, size, RegionKind::Firmware, kAttrCode};
}
constexpr RegionPlan Boot(std::uint8_t code, std::uint32_t size) {
    return {code, size, RegionKind::BootCode, kAttrCode};
}

constexpr RegionPlan kVpdPlan{region::kVpd, 0x1000, RegionKind::Vpd, kAttrFactory};

// In flash order. Sizes follow what each region holds: firmware images and
// boot code chains are large, per-port parameter blocks small. The CHAP
// region holds a table of 512 entries of 364 bytes for each port, the first
// port's in its first half and the second port's in its second half.
constexpr std::array kGen2Regions = {
    Data(0x65, 0x10000),      Data(0x6E, 0x20000),    Data(0x69, 0x10000),   Data(0x6A, 0x80000),
    Data(0x63, 0x60000),      Data(0x6F, 0x10000),    Firmware(0x74, 0xC0000), Data(0x75, 0x10000),
    Boot(0x07, 0x40000),      Boot(0x4F, 0x40000),    Boot(0x2E, 0x40000),   Data(0x83, 0x4000),
    Data(0x82, 0x4000),       Data(0x76, 0x4000),     Data(0x14, 0x1000),    Data(0x16, 0x1000),
    Data(0x15, 0x4000),       Data(0x17, 0x4000),     Data(0x29, 0x4000),    Data(0x2A, 0x4000),
    kVpdPlan,                 Data(0x26, 0x4000),     Data(0x77, 0x4000),    Data(0x2B, 0x4000),
    Code(0x70, 0x4000),       RegionPlan{region::kBoardConfig, 0x1000, RegionKind::BoardConfig, kAttrFactory},
    Data(0x91, 0x4000),       Code(0x72, 0x10000),    Data(0x8E, 0x4000),    Code(0x73, 0x1000),
    Data(0x93, 0x4000),       Data(0x85, 0x4000),     Data(0xA7, 0x4000),    Data(0xA8, 0x4000),
    Data(0x1A, 0x4000),       Data(0x1B, 0x4000),     Data(0x1C, 0x4000),    Data(0x80, 0x4000),
    Data(0x18, 0x4000),       Data(0x51, 0x4000),     Data(0x52, 0x4000),    Data(0x53, 0x4000),
    Data(0x58, 0x4000),       Data(0x84, 0x4000),     Firmware(0x97, 0x80000), Data(0x98, 0x10000),
};

constexpr std::array kGen3Regions = {
    Data(0x65, 0x10000),      Data(0x6E, 0x40000),    Data(0x69, 0x10000),    Data(0x6A, 0x80000),
    Data(0x63, 0x60000),      Data(0x6F, 0x10000),    Firmware(0x97, 0x100000), Data(0x75, 0x10000),
    Boot(0x2E, 0x40000),      Boot(0x4F, 0x40000),    Boot(0xA2, 0x40000),    Data(0x83, 0x4000),
    Data(0x82, 0x4000),       Data(0x76, 0x4000),     Data(0x15, 0x4000),     Data(0x17, 0x4000),
    Data(0x29, 0x4000),       Data(0x2A, 0x4000),     kVpdPlan,               Data(0x26, 0x4000),
    Data(0x77, 0x4000),       Data(0x2B, 0x4000),     Code(0x70, 0x4000),
    RegionPlan{region::kBoardConfig, 0x2000, RegionKind::BoardConfig, kAttrFactory},
    Data(0x91, 0x4000),       Code(0x72, 0x10000),    Data(0x8E, 0x4000),     Code(0x73, 0x1000),
    Data(0x93, 0x4000),       Data(0x85, 0x4000),     Data(0xA7, 0x4000),     Data(0xA8, 0x4000),
    Data(0x1A, 0x4000),       Data(0x1B, 0x4000),     Data(0x1C, 0x4000),     Data(0x80, 0x4000),
    Data(0x18, 0x4000),       Data(0x51, 0x4000),     Data(0x52, 0x4000),     Data(0x53, 0x4000),
    Data(0x58, 0x4000),       Data(0x84, 0x4000),     Data(0x98, 0x10000),    Boot(0x07, 0x40000),
    Firmware(0xA4, 0x100000), Firmware(0x01, 0x100000),
    // The VPD of the two FC functions.
    RegionPlan{0x14, 0x1000, RegionKind::Vpd, kAttrFactory}, RegionPlan{0x16, 0x1000, RegionKind::Vpd, kAttrFactory},
};

template <std::size_t N, std::size_t M>
constexpr std::array<RegionPlan, N + M> Join(const std::array<RegionPlan, N>& a, const std::array<RegionPlan, M>& b) {
    std::array<RegionPlan, N + M> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
    for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
    return out;
}

// The Osprey family: the Kestrel regions, then the minidump template and the
// reset sequence its firmware reads.
constexpr std::array kOspreyOwnRegions = {
    RegionPlan{region::kMinidumpTemplate, 0x4000, RegionKind::Data, kAttrCode},
    RegionPlan{region::kResetSequence, 0x4000, RegionKind::Data, kAttrCode},
};
constexpr auto kOspreyRegions = Join(kGen3Regions, kOspreyOwnRegions);

constexpr std::array kFamilies = {
    FamilyInfo{kDeviceGen2, "gen2", 0x800000, 4092, 392, kGen2Regions},
    FamilyInfo{kDeviceGen3, "gen3", 0x800000, 8192, 6168, kGen3Regions},
    FamilyInfo{kDeviceGen3Osprey, "gen3-6e42", 0x800000, 8192, 6168, kOspreyRegions},
};

}  // namespace

std::optional<FamilyInfo> FamilyForDevice(std::uint16_t deviceId) {
    for (const auto& f : kFamilies)
        if (f.deviceId == deviceId) return f;
    return std::nullopt;
}

std::optional<FamilyInfo> FamilyByName(std::string_view name) {
    for (const auto& f : kFamilies)
        if (f.name == name) return f;
    return std::nullopt;
}

std::span<const FamilyInfo> AllFamilies() { return kFamilies; }

}  // namespace hxsim::image
