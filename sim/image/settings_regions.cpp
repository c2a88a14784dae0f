#include "sim/image/settings_regions.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"

namespace hxsim::image {
namespace {

constexpr std::size_t kDcbxUsed = 1024;
constexpr std::size_t kParamsUsed = 4096;

void FillIscsiParams(const BoardIdentity& board, std::vector<std::uint8_t>& out) {
    const std::size_t used = std::min(out.size(), kParamsUsed);
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(used), 0);
    if (out.size() < kParamsChecked) return;
    const std::string alias = FactoryAlias(board);
    std::memcpy(out.data() + kParamsAlias, alias.data(), std::min(alias.size(), kParamsAliasSize - 1));
    for (unsigned port = 0; port < 4; ++port) {
        const std::size_t at = kParamsBootBlock + kParamsPortBlock * port;
        if (at + kBootBlockSize > used) break;
        hxm::StoreLe16(out.data(), at, FactoryBootFlags(port));
        // The boot code's own fields: a target number, two LUN words.
        out[at + 2] = static_cast<std::uint8_t>(port);
        hxm::StoreLe64(out.data(), at + 3, 0x0000000000000000ull + port);
        out[at + 11] = 1;
        hxm::StoreLe64(out.data(), at + 12, 0x0001000000000000ull);
    }
    hxm::StoreLe16(out.data(), kParamsChecksum, ParamsChecksum(out.data()));
}

void FillDcbx(std::vector<std::uint8_t>& out) {
    if (out.size() < kDcbxUsed) return;
    std::fill(out.begin(), out.begin() + kDcbxUsed, 0);
    std::uint8_t* r = out.data();
    r[32] = 0x10 | (2 << 5);  // flag 0, mode 2
    r[78] = 0x01;             // second-series flags
    r[86] = 60;               // second-series bandwidth
    r[338] = 0x01 | (4 << 4); // flags, priority 4
    // Group bandwidths of groups 0..7: 50, 30, 20, 0 ...; reversed per 4 bytes.
    const std::uint8_t groupBw[8] = {50, 30, 20, 0, 0, 0, 0, 0};
    for (unsigned k = 0; k < 8; ++k) r[k < 4 ? 347 - k : 351 - (k - 4)] = groupBw[k];
    // Groups of priorities 0..7: 0, 0, 1, 1, 2, 2, 0, 0 (even priority high nibble).
    r[373] = 0x00;
    r[372] = 0x11;
    r[379] = 0x22;
    r[378] = 0x00;
    r[380] = 0x08;  // CEE FCoE priorities
    r[381] = 0x18;  // CEE PFC priorities
    r[382] = 2;     // CEE traffic classes with PFC
    r[383] = 0x10;  // CEE iSCSI priorities
    // Traffic classes of priorities 0..7: 0, 0, 1, 1, 2, 2, 0, 0.
    r[391] = 0x00;
    r[390] = 0x11;
    r[389] = 0x22;
    r[388] = 0x00;
    // Traffic class bandwidths 50, 30, 20, 0.. and algorithms 2, 2, 2, 0..; reversed per 4 bytes.
    const std::uint8_t tc[16] = {50, 30, 20, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0};
    for (unsigned i = 0; i < 16; ++i) r[392 + 4 * (i / 4) + 3 - (i % 4)] = tc[i];
    r[408] = 0x08;  // IEEE FCoE priorities
    r[409] = 0x18;  // IEEE PFC priorities
    r[412] = 0x01 | 0x02 | 0x08;  // ETS and PFC willing, IEEE DCBX enabled
    r[512] = 2;
    r[513] = 0x10;
}

void FillFcoeNvram(bool bootPort, std::vector<std::uint8_t>& out) {
    if (out.size() < kFcoeHostParams + 2) return;
    hxm::StoreLe16(out.data(), kFcoeHostParams, bootPort ? 0x0008 : 0x0000);
}

}  // namespace

std::uint16_t FactoryBootFlags(unsigned port) {
    // Port 0 boots (mode 1), port 1 does not, ports 2 and 3 were never set.
    switch (port) {
        case 0: return 0x0103;
        case 1: return 0x0000;
        default: return 0xFFFF;
    }
}

std::string FactoryAlias(const BoardIdentity& board) { return "HBA " + board.serialNumber; }

std::uint16_t ParamsChecksum(const std::uint8_t* block) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < kParamsChecksum; i += 2) sum = static_cast<std::uint16_t>(sum + hxm::LoadLe16(block, i));
    return static_cast<std::uint16_t>(0 - sum);
}

void FillSettingsRegion(std::uint8_t code, const BoardIdentity& board, std::vector<std::uint8_t>& out) {
    switch (code) {
        case kRegionIscsiParams: FillIscsiParams(board, out); break;
        case 0x76:
        case 0x85:
        case 0xA7:
        case 0xA8: FillDcbx(out); break;
        case 0x15: FillFcoeNvram(true, out); break;
        case 0x17: FillFcoeNvram(false, out); break;
        default: break;
    }
}

}  // namespace hxsim::image
