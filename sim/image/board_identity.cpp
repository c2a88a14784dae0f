/*
 * Derives per-port addresses and the VPD contents from a board identity. A VPD given field by
 * field takes precedence over the one assembled from the separate texts.
 */
#include "sim/image/board_identity.h"

namespace hxsim::image {

MacAddress PortMac(const BoardIdentity& board, unsigned port) {
    MacAddress mac = board.baseMac;
    // There is no carry into the next byte: a base ending in FF gives port 1 an address ending in
    // 00.
    mac[5] = static_cast<std::uint8_t>(mac[5] + port);
    return mac;
}

std::optional<VpdField> FlashPackageVersionField(const BoardIdentity& board) {
    if (board.flashPackageVersion.empty()) return std::nullopt;
    return VpdField{"VA", "FFV" + board.flashPackageVersion};
}

VpdContents BoardVpd(const BoardIdentity& board, std::size_t size) {
    if (board.vpd) {
        VpdContents given = *board.vpd;
        // The caller's size replaces the one stored with the given fields.
        given.size = size;
        return given;
    }
    VpdContents vpd;
    vpd.size = size;
    vpd.identifier = board.identifier;
    vpd.readOnly = {
        {"PN", board.partNumber},
        {"EC", board.engineeringCode},
        {"SN", board.serialNumber},
        {"MN", board.manufacturerId},
        {"V0", "iSCSI HBA"},
        {"V2", board.manufacturingDate},
    };
    if (auto ffv = FlashPackageVersionField(board)) vpd.readOnly.push_back(*ffv);
    vpd.readWrite = {{"YA", "        "}};
    return vpd;
}

}  // namespace hxsim::image
