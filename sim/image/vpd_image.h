// Vital product data in the PCI VPD resource format: the identifier string
// (large resource 0x82), the read-only keywords (0x90) closed by the "RV"
// checksum, the read/write keywords (0x91) closed by "RW", and the end tag
// (small resource 0x78). The RV checksum byte makes the 8-bit sum of every
// byte from offset 0 through the checksum byte zero.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hxsim::image {

inline constexpr std::uint8_t kVpdIdentifierTag = 0x82;
inline constexpr std::uint8_t kVpdReadOnlyTag = 0x90;
inline constexpr std::uint8_t kVpdReadWriteTag = 0x91;
inline constexpr std::uint8_t kVpdEndTag = 0x78;

struct VpdField {
    std::string keyword;  // two characters
    std::string value;    // at most 255 bytes
};

struct VpdContents {
    std::string identifier;
    std::vector<VpdField> readOnly;   // RV is added after them
    std::vector<VpdField> readWrite;  // RW is added after them, filling up to the size
    std::size_t size = 1024;          // bytes produced; zero after the end tag
};

// Flaws a broken adapter's VPD can carry.
enum class VpdDefect { None, NoEndTag, BadChecksum };

// nullopt when the contents do not fit the size or a keyword or value is
// malformed. NoEndTag leaves out the end tag and keeps every byte other than
// 0x78 (the marker readers search for).
std::optional<std::vector<std::uint8_t>> BuildVpd(const VpdContents& contents, VpdDefect defect = VpdDefect::None);

// What a resource walk of VPD bytes finds.
struct ParsedVpd {
    std::string identifier;
    std::vector<VpdField> readOnly;  // RV included
    std::vector<VpdField> readWrite; // RW included
    bool endTag = false;
    bool checksumOk = false;  // the RV byte brings the sum to zero
};
// nullopt when a resource runs past the bytes; a byte that is no resource
// tag ends the walk as the end tag would (endTag stays false).
std::optional<ParsedVpd> ParseVpd(std::span<const std::uint8_t> bytes);

// The data of a keyword, from a walk.
std::optional<std::string> VpdValue(const ParsedVpd& vpd, const std::string& keyword);

}  // namespace hxsim::image
