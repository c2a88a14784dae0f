/*
 * Builds the adapter's query replies from its configuration alone and keeps no state between
 * calls. Each builder starts with a zeroed buffer of the record's full size and fills in fields at
 * fixed little-endian offsets, so unwritten bytes read as zero.
 */
#include "sim/firmware/chip_queries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ground/le.h"
#include "hxm/hxm_ioctl.h"

namespace hxsim::fw {
namespace {

// Copies at most width - 1 bytes and writes no terminator, since the zeroed buffer already
// supplies it: a 40-character text in a 32-byte field keeps 31. The width must be at least 1, and
// at + width must lie within the buffer.
void PutText(std::vector<std::uint8_t>& out, std::size_t at, const std::string& text, std::size_t width) {
    std::memcpy(out.data() + at, text.data(), std::min(text.size(), width - 1));
}

}  // namespace

std::vector<std::uint8_t> BuildChipRecord(const AdapterConfig& c) {
    std::vector<std::uint8_t> r(kChipRecordSize, 0);
    hxm::StoreLe16(r.data(), 0, c.board.vendorId);
    hxm::StoreLe16(r.data(), 2, c.board.deviceId);
    hxm::StoreLe16(r.data(), 4, c.board.subVendorId);
    hxm::StoreLe16(r.data(), 6, c.board.subSystemId);
    hxm::StoreLe16(r.data(), 8, c.chipRecordBoardId);
    hxm::StoreLe16(r.data(), 10, static_cast<std::uint16_t>((c.chipRevisionValid ? 0x4000 : 0) | c.chipRevision));
    return r;
}

std::vector<std::uint8_t> BuildPortalRecord(const AdapterConfig& c) {
    std::vector<std::uint8_t> r(kPortalRecordSize, 0);
    std::memcpy(r.data(), c.ipAddress.data(), c.ipAddress.size());
    hxm::StoreLe16(r.data(), 16, 0);
    if (!c.portalMacZero) {
        const auto mac = c.Mac();
        std::memcpy(r.data() + 20, mac.data(), mac.size());
    }
    const std::string model = c.boardString.empty() ? c.model : c.boardString;
    PutText(r, 32, "Varnel " + model + " port " + std::to_string(c.boardPort), 128);
    PutText(r, 160, model, 32);
    PutText(r, 192, c.board.serialNumber, 32);
    const auto mac = c.Mac();
    char name[64];
    // The name ends with the last three MAC bytes, even when portalMacZero leaves the record's own
    // MAC field zero.
    std::snprintf(name, sizeof name, "iqn.2005-04.com.varnel:%s.%02x%02x%02x", model.c_str(), mac[3], mac[4],
                  mac[5]);
    PutText(r, 224, name, 64);
    PutText(r, 288, c.driverVersion, 128);
    PutText(r, kPortalFirmwareVersionOffset, c.firmwareVersionText, 128);
    hxm::StoreLe16(r.data(), 674, c.boardPort);
    hxm::StoreLe32(r.data(), 676, 3260);
    hxm::StoreLe32(r.data(), 680, 1500);
    return r;
}

std::vector<std::uint8_t> BuildDriverRecord(const AdapterConfig& c) {
    std::vector<std::uint8_t> r(kDriverRecordSize, 0);
    PutText(r, 0, c.driverVersion, 128);
    hxm::StoreLe16(r.data(), 128, HX_IOCTL_VERSION);
    return r;
}

}  // namespace hxsim::fw
