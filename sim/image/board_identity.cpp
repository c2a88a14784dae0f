#include "sim/image/board_identity.h"

namespace hxsim::image {

MacAddress PortMac(const BoardIdentity& board, unsigned port) {
    MacAddress mac = board.baseMac;
    mac[5] = static_cast<std::uint8_t>(mac[5] + port);
    return mac;
}

VpdContents BoardVpd(const BoardIdentity& board, std::size_t size) {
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
    if (!board.flashPackageVersion.empty()) {
        std::string ffv = "FFV" + board.flashPackageVersion;
        vpd.readOnly.push_back({"VA", ffv});
    }
    vpd.readWrite = {{"YA", "        "}};
    return vpd;
}

}  // namespace hxsim::image
