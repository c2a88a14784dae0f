// Words for the state fields that adapters report as bits.
#include "hxcli/decode.h"

namespace hxcli {

// Turns raw status words into text and JSON for display. DecodeLinkSpeed splits a word into speed
// and duplex, and LinkText joins them into one phrase; a zero word leaves the speed empty, which
// LinkText shows as plain "up". The DHCP and counter helpers stand alone.
LinkSpeed DecodeLinkSpeed(std::uint32_t word) {
    LinkSpeed result;
    if (word == 0) return result;
    // Bits 12 to 14 hold the speed code and bit 11 the duplex: 0x3800 gives code 3, "1 Gb/s",
    // full.
    const unsigned code = (word >> 12) & 0x7u;
    static const char* const kSpeeds[] = {nullptr, "10 Mb/s", "100 Mb/s", "1 Gb/s", "10 Gb/s"};
    // Code 0 is in range but has no text, hence the second test.
    if (code < sizeof kSpeeds / sizeof kSpeeds[0] && kSpeeds[code] != nullptr)
        result.speed = kSpeeds[code];
    else
        result.speed = "unknown (code " + std::to_string(code) + ")";
    result.duplex = (word & 0x0800u) != 0 ? "full" : "half";
    return result;
}

std::string LinkText(bool up, const LinkSpeed& speed) {
    if (!up) return "down";
    if (speed.speed.empty()) return "up";
    return "up, " + speed.speed + " " + speed.duplex + " duplex";
}

std::vector<std::string> DhcpStateWords(std::uint32_t bits) {
    std::vector<std::string> words;
    if ((bits & 0x02u) != 0) words.push_back("DHCP enabled");
    if ((bits & 0x04u) != 0) words.push_back("DHCP lease acquired");
    if ((bits & 0x08u) != 0) words.push_back("address configured");
    return words;
}

std::string DhcpStateText(std::uint32_t bits) {
    std::string text;
    for (const std::string& word : DhcpStateWords(bits)) text += (text.empty() ? "" : ", ") + word;
    return text.empty() ? "none" : text;
}

nlohmann::json KnownCount(std::uint32_t value) {
    // All ones means unknown and becomes JSON null, not a huge count.
    return value == 0xFFFFFFFFu ? nlohmann::json() : nlohmann::json(value);
}

std::string CountText(std::uint32_t value) { return value == 0xFFFFFFFFu ? "unknown" : std::to_string(value); }

}  // namespace hxcli
