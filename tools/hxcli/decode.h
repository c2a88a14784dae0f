// Words for the state fields that adapters report as bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hxcli {

// The portal's flwDupLSpeed word: speed code in bits 12-14 (1 = 10 Mb/s,
// 2 = 100 Mb/s, 3 = 1 Gb/s, 4 = 10 Gb/s), bit 0x0800 full duplex. Empty
// texts when the adapter reported no link speed (the word is 0).
struct LinkSpeed {
    std::string speed;   // "1 Gb/s"; "unknown (code N)" for a code not listed
    std::string duplex;  // "full" or "half"
};
LinkSpeed DecodeLinkSpeed(std::uint32_t word);
// "up, 1 Gb/s full duplex", "down".
std::string LinkText(bool up, const LinkSpeed& speed);

// The portal's dhcpState bits (0x02 DHCP enabled, 0x04 DHCP lease acquired,
// 0x08 address configured) as words; "none" when no bit is set.
std::vector<std::string> DhcpStateWords(std::uint32_t bits);
std::string DhcpStateText(std::uint32_t bits);

// A count the adapter may leave unreported (all ones): null in JSON,
// "unknown" in text.
nlohmann::json KnownCount(std::uint32_t value);
std::string CountText(std::uint32_t value);

}  // namespace hxcli
