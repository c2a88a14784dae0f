/*
 * Builds the board configuration record as a zeroed buffer with fields stored at fixed offsets,
 * and reads the OEM model name back out of such a record. The family supplies the record size and
 * the place of the model name, the board supplies the values. The checksum is computed last
 * because it covers the other fields.
 */
#include "sim/image/board_config.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"

namespace hxsim::image {
namespace {

// Longer text is cut at the width and gets no NUL; shorter text relies on the zeroed record for
// its padding. The caller must make sure the field lies inside the buffer.
void PutText(std::vector<std::uint8_t>& out, std::size_t at, const std::string& text, std::size_t width) {
    std::memcpy(out.data() + at, text.data(), std::min(text.size(), width));
}

}  // namespace

std::vector<std::uint8_t> BuildBoardConfig(const FamilyInfo& family, const BoardIdentity& board) {
    std::vector<std::uint8_t> r(family.boardConfigRecordSize, 0);
    std::memcpy(r.data(), "VBCF", 4);
    hxm::StoreLe16(r.data(), 4, 1);
    hxm::StoreLe16(r.data(), 6, static_cast<std::uint16_t>(r.size()));
    hxm::StoreLe16(r.data(), 8, board.boardId);
    hxm::StoreLe16(r.data(), 10, board.portCount);
    hxm::StoreLe16(r.data(), 12, board.vendorId);
    hxm::StoreLe16(r.data(), 14, board.deviceId);
    hxm::StoreLe16(r.data(), 16, board.subVendorId);
    hxm::StoreLe16(r.data(), 18, board.subSystemId);
    for (unsigned port = 0; port < 4; ++port) {
        if (port >= board.portCount) break;
        const auto mac = PortMac(board, port);
        std::memcpy(r.data() + 20 + 6 * port, mac.data(), mac.size());
    }
    PutText(r, 44, board.serialNumber, 28);
    PutText(r, 72, board.partNumber, 16);
    // "ABCDEF" becomes "ABCD" and "EF"; characters past the eighth are dropped.
    const std::string first = board.oemModel.substr(0, std::min<std::size_t>(4, board.oemModel.size()));
    const std::string second = board.oemModel.size() > 4 ? board.oemModel.substr(4, 4) : std::string();
    PutText(r, family.oemModelOffset, first, 4);
    PutText(r, family.oemModelOffset + 4, second, 4);
    std::uint32_t sum = 0;
    const std::size_t last = r.size() - 4;
    for (std::size_t i = 0; i < last; i += 4) sum += hxm::LoadLe32(r.data(), i);
    // Unsigned wraparound gives the negative: a sum of 0x10 stores 0xFFFFFFF0.
    hxm::StoreLe32(r.data(), last, 0u - sum);
    return r;
}

std::string BoardConfigOemModel(const FamilyInfo& family, const std::vector<std::uint8_t>& record) {
    std::string name;
    for (std::size_t piece = 0; piece < 2; ++piece) {
        const std::size_t at = family.oemModelOffset + 4 * piece;
        // A NUL ends only its own piece, and the bounds test lets a short record yield a shorter
        // name.
        for (std::size_t i = 0; i < 4 && at + i < record.size() && record[at + i] != 0; ++i)
            name.push_back(static_cast<char>(record[at + i]));
    }
    return name;
}

}  // namespace hxsim::image
