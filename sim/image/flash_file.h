// Flash image files of the later series: an image layout table at offset 0
// (header, region entries, timestamp block, card-type lists), then the
// components the entries name. Built from a plan (JSON) for every family,
// sound or with one of the flaws a real file can carry. hximage writes them;
// the tests feed them to the library.
//
// Plan (every key optional; numbers may be given as "0x..." texts):
//   {"family": "harrier" | "kestrel" | "osprey" | "merlin",
//    "signature": "VFIM", "tableVersion": 2, "imageVersion": "4.1.23",
//    "cardType": 0,                 // non-zero: a list of that card type before the default list
//    "adapters": [{"deviceId": ..., "ssvid": ..., "ssdid": ..., "vendorId": ...}],
//    "firmwareVersion": "5.3.1", "bootVersion": "2.11",
//    "regions": [{"type": "0x97", "content": "firmware" | "trailer" | "text" | "boot" | "data",
//                 "version": "5.3.1", "size": 16384, "chipRevision": 0, "cardTypeMask": 0,
//                 "codeTypes": [0, 1, 3], "optionRom": "PATH", "deviceId": ..., "ssdid": ...}],
//    "flaw": "wrong-signature" | ...}
// Without "regions" the family's own set is built (every region its update
// writes). Boot code chains are made for the subsystem device ID of the
// family's plain simulated board unless "ssdid" names another. "optionRom" puts a real option ROM file (its image chain) into a
// boot region, followed by the layout locator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace hxsim::image {

inline constexpr std::uint16_t kFileVendorId = 0x1F3D;

struct FileFlaw {
    std::string_view name;
    std::string_view description;
};
// The flaws a plan may ask for.
std::span<const FileFlaw> FlashFileFlaws();

// The region entry of a built file, as written.
struct FileRegion {
    std::uint16_t type = 0;
    std::uint8_t version[3] = {0, 0, 0};
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint16_t cardTypeMask = 0;
    std::uint16_t chipRevision = 0;
};

struct FlashFile {
    std::vector<std::uint8_t> bytes;
    std::vector<FileRegion> regions;  // as the table lists them
    std::uint16_t tableLength = 0;
};

// nullopt with a message for a plan that cannot be built.
std::optional<FlashFile> BuildFlashFile(const nlohmann::json& plan, std::string& error);

// The 16-bit word sum of a table of `length` bytes (the checksum word included).
std::uint16_t TableSum16(std::span<const std::uint8_t> bytes, std::size_t length);

}  // namespace hxsim::image
