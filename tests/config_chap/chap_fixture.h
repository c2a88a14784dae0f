// CHAP tests: one simulated port (ddb_fixture.h's DdbPort) with readers of
// the CHAP table as the simulator keeps it and makers of caller entries.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config_ddb/ddb_fixture.h"
#include "hxm/hxm.h"

namespace hxm::chaptest {

using ddbtest::DdbPort;
using ddbtest::PortSetup;
using ddbtest::Sent;

inline constexpr HX_UINT32 kHandle = ddbtest::kHandle;
inline constexpr std::uint32_t kChapType = 0x06000000;
inline constexpr std::uint32_t kRawFlashType = 0x8E000000;
inline constexpr std::size_t kFwEntry = 364;

// A caller entry with a name and a secret (both as given, the secret not terminated).
inline CHAP_ENTRY Entry(const std::string& name, const std::string& secret, std::uint8_t flags = 0) {
    CHAP_ENTRY e{};
    std::memcpy(e.Name, name.data(), std::min(name.size(), sizeof e.Name));
    std::memcpy(e.Secret, secret.data(), std::min(secret.size(), sizeof e.Secret));
    e.SecretLength = static_cast<HX_UINT8>(std::min<std::size_t>(secret.size(), 255));
    e.Flags = flags;
    return e;
}

inline std::string Name(const CHAP_ENTRY& e) {
    return std::string(reinterpret_cast<const char*>(e.Name), strnlen(reinterpret_cast<const char*>(e.Name), sizeof e.Name));
}
inline std::string Secret(const CHAP_ENTRY& e) {
    return std::string(reinterpret_cast<const char*>(e.Secret), std::min<std::size_t>(e.SecretLength, sizeof e.Secret));
}
inline bool SameEntry(const CHAP_ENTRY& a, const CHAP_ENTRY& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool IsZero(const CHAP_ENTRY& e) {
    static const CHAP_ENTRY zero{};
    return SameEntry(e, zero);
}

// Entry i of a test table: a name and a secret that no other entry has.
inline CHAP_ENTRY Numbered(std::size_t i) {
    return Entry("iqn.2026-12.test:user" + std::to_string(i), "Secret#" + std::to_string(i) + "-Xq7");
}
inline std::vector<CHAP_ENTRY> NumberedTable(std::size_t n) {
    std::vector<CHAP_ENTRY> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(Numbered(i));
    return out;
}

// The CHAP region of a later-series port's flash (start, size), from its layout table.
struct Region {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
};
inline Region ChapRegion(const DdbPort& port) {
    const auto bytes = port.FlashFile();
    if (bytes.size() <= kFltHeaderAddress) return {};
    auto table = hxsim::image::DecodeLayoutTable(std::span<const std::uint8_t>(bytes).subspan(kFltHeaderAddress));
    if (!table) return {};
    const auto* region = hxsim::image::FindRegion(*table, 0x63);
    return region != nullptr ? Region{region->start, region->size} : Region{};
}

// The bytes of one half of the CHAP region as the simulator keeps them.
inline std::vector<std::uint8_t> RegionHalf(const DdbPort& port, unsigned half) {
    const Region r = ChapRegion(port);
    const auto bytes = port.FlashFile();
    const std::size_t from = r.start + static_cast<std::size_t>(half) * (r.size / 2);
    if (r.size == 0 || from + r.size / 2 > bytes.size()) return {};
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(from + r.size / 2)};
}

}  // namespace hxm::chaptest
