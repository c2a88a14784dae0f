// The firmware's CHAP table. On first-series adapters it is the "CHAP table"
// data area (type 0x06). On later series each port keeps its table in its
// half of the CHAP flash region (code 0x63): the first port's table at the
// region's start, the second port's at half the region's size. The data
// passthru type 0x06 reaches this port's table there, at the byte offset of
// the type/offset word; it never reaches the other port's half. Writes follow
// the flash's commit options (bit 0 starts a write, bit 1 programs it).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/firmware/adapter_extension.h"

namespace hxsim::fw {

inline constexpr std::uint8_t kRegionChap = 0x63;
inline constexpr std::size_t kChapEntrySize = 364;
inline constexpr std::uint32_t kChapEntriesLater = 512;  // per port on later series
// Fields of a CHAP table entry.
inline constexpr std::size_t kChapSecretLengthOffset = 0x003;
inline constexpr std::size_t kChapSecretOffset = 0x004;
inline constexpr std::size_t kChapSecretSize = 100;
inline constexpr std::size_t kChapNameOffset = 0x068;
inline constexpr std::size_t kChapNameSize = 256;
inline constexpr std::size_t kChapCookieOffset = 0x16A;
inline constexpr std::uint16_t kChapValidCookie = 0x4092;  // the entry is in use

// This port's CHAP table in the flash of a later-series adapter; nullopt
// when the flash has no layout table or its CHAP region cannot hold a table
// for each port.
struct FlashChapPlace {
    std::uint32_t address;
    std::size_t size;
};
std::optional<FlashChapPlace> FlashChapTablePlace(const AdapterConfig& config, const FlashArray& flash);

// The entry at index of this port's CHAP table where it lives (364 bytes),
// or nullopt when the table or the index is out of reach.
std::optional<std::vector<std::uint8_t>> ReadChapEntry(const AdapterConfig& config, const DataAreas& areas,
                                                       const FlashArray* flash, std::uint32_t index);

// Clears this port's CHAP table where it lives (zeros: no entry in use).
AreaResult ClearChapTable(const AdapterConfig& config, DataAreas& areas, FlashArray* flash);

class ChapFirmware : public AdapterExtension {
public:
    explicit ChapFirmware(const AdapterParts& parts) : config_(parts.config), flash_(parts.flash) {}
    bool Handle(const Request& request, Reply& reply) override;

private:
    const AdapterConfig& config_;
    FlashArray* flash_;
};

}  // namespace hxsim::fw
