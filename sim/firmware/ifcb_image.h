// What a simulated adapter's initialize-firmware block holds when it leaves
// the factory, and the firmware's defaults record built from the same
// description. Bytes the library does not carry hold a recognisable pattern
// so that tests can see them pass through a save unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/firmware/adapter_config.h"

namespace hxsim::fw {

inline constexpr std::size_t kIfcbBlockSize = 768;
inline constexpr std::size_t kIfcbDefaultsRecordSize = 576;
inline constexpr std::uint32_t kIfcbSignature = 0x11BEAD5A;

// IFCB places the simulated firmware maintains itself.
namespace ifcb {
inline constexpr std::size_t kIPAddress = 0x050;
inline constexpr std::size_t kIPv4State = 0x056;
inline constexpr std::size_t kName = 0x100;
inline constexpr std::size_t kSignature = 0x200;
inline constexpr std::size_t kLinkLocal = 0x210;
inline constexpr std::size_t kLinkLocalState = 0x222;
inline constexpr std::size_t kRoutable0State = 0x223;
inline constexpr std::size_t kRoutable1State = 0x224;
inline constexpr std::size_t kRoutable0 = 0x230;
inline constexpr std::size_t kRoutable1 = 0x240;
}  // namespace ifcb

// Address-state codes.
inline constexpr std::uint8_t kAddressUnconfigured = 0;
inline constexpr std::uint8_t kAddressValid = 5;

// The ranges of the block that no API record carries and that the factory
// fills with PassThroughByte(offset).
struct ByteRange {
    std::size_t from;
    std::size_t to;  // one past the last
};
const std::vector<ByteRange>& PassThroughRanges();
inline std::uint8_t PassThroughByte(std::size_t offset) { return static_cast<std::uint8_t>(offset * 37 + 11); }

// The adapter's model code as the library detects it (0 when refused).
std::uint32_t SimModelCode(const AdapterConfig& config);
// Adapters whose block carries the IPv6 part (model 0x6132 and later).
bool CarriesIpv6(const AdapterConfig& config);

std::vector<std::uint8_t> BuildFactoryIfcb(const AdapterConfig& config);
std::vector<std::uint8_t> BuildIfcbDefaults(const AdapterConfig& config);

// Sets the address-state bytes from the addresses the block holds, as the
// firmware does when a configuration is applied.
void UpdateAddressStates(std::vector<std::uint8_t>& block, bool ipv6);

}  // namespace hxsim::fw
