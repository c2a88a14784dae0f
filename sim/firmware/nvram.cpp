/*
 * Lays out the factory NVRAM of a simulated port and keeps the bytes a running one reads and
 * writes. BuildNvram writes chip type, board parameters and network MACs into a zeroed image, and
 * adds VPD and port settings for boards before the second generation. Nvram starts from its saved
 * file if that loads at the factory image's size, else from the factory image; writes go to memory
 * and then to the file.
 */
#include "sim/firmware/nvram.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"
#include "sim/image/vpd_image.h"

namespace hxsim::fw {
namespace {

// Cuts longer text at width without a closing zero; shorter text leaves the bytes behind it
// untouched. The caller must make sure the field lies inside out.
void PutText(std::vector<std::uint8_t>& out, std::size_t at, const std::string& text, std::size_t width) {
    std::memcpy(out.data() + at, text.data(), std::min(text.size(), width));
}

void PutGen1Settings(const AdapterConfig& c, std::vector<std::uint8_t>& n) {
    const bool is6110 = c.board.deviceId == 0x6110;
    hxm::StoreLe16(n.data(), 48, 0x0001);  // first port: auto-negotiation
    hxm::StoreLe16(n.data(), 80, 0x0001);
    hxm::StoreLe16(n.data(), is6110 ? 104 : 150, 0x2000);
    if (c.board.deviceId == 0x6132) {
        hxm::StoreLe16(n.data(), 148, 0x0010);
        hxm::StoreLe16(n.data(), 154, 0x0001);  // high half first
        hxm::StoreLe16(n.data(), 156, 0x0002);
    }
    PutText(n, 160, "HBA " + c.board.serialNumber, 64);
    const std::size_t boot = is6110 ? 0x80 : 0x81B0;
    hxm::StoreLe16(n.data(), boot, 0x0103);
    n[boot + 11] = 1;
    const auto first = image::PortMac(c.board, 0);
    std::memcpy(n.data() + 1006, first.data(), first.size());
}

}  // namespace

std::size_t NvramVpdOffset(const AdapterConfig& config) {
    return config.board.deviceId == 0x6110 ? kNvramVpd6110 : kNvramVpd;
}

// Only the last byte moves, without a carry: 0xD0 becomes 0x10.
image::MacAddress NetworkMac(const AdapterConfig& c, std::uint16_t boardPort) {
    auto mac = image::PortMac(c.board, boardPort);
    mac[5] = static_cast<std::uint8_t>(mac[5] + 0x40);
    return mac;
}

std::vector<std::uint8_t> BuildNvram(const AdapterConfig& c) {
    std::vector<std::uint8_t> n(kNvramSize, 0);
    PutText(n, 0, c.chipType, 4);
    const std::size_t p = kNvramBoardParams;
    PutText(n, p, c.boardString, 15);
    hxm::StoreLe16(n.data(), p + 16, c.nvramBoardId);
    hxm::StoreLe16(n.data(), p + 18, c.board.portCount);
    hxm::StoreLe16(n.data(), p + 20, c.boardPort);
    const auto mac = c.Mac();
    std::memcpy(n.data() + p + 22, mac.data(), mac.size());
    hxm::StoreLe32(n.data(), p + 28, c.numIscsiPciFuncs);
    hxm::StoreLe32(n.data(), p + 32, c.pciFunction);
    PutText(n, p + 36, c.board.serialNumber, 28);
    auto putMac = [&](std::size_t at, image::MacAddress mac) { std::memcpy(n.data() + at, mac.data(), mac.size()); };
    if (c.board.deviceId == 0x6110) {
        putMac(kNvramNetworkMac6110, NetworkMac(c, c.boardPort));
    } else {
        putMac(kNvramNetworkMacPort0, NetworkMac(c, 0));
        putMac(kNvramNetworkMacPort1, NetworkMac(c, 1));
        auto after = NetworkMac(c, 0);
        after[5] = static_cast<std::uint8_t>(after[5] + 1);
        putMac(kNvramNetworkMacAfter, after);
    }
    if (!IsGen2OrLater(c.generation())) {
        auto contents = image::BoardVpd(c.board, kNvramVpdSize);
        // 128 bytes leave no room for the board's read/write fields; VPD
        // given field by field keeps what it was given.
        if (!c.board.vpd) contents.readWrite.clear();
        // If no VPD can be built, its area stays zero and the settings are still written.
        if (auto vpd = image::BuildVpd(contents, c.flaws.vpdDefect))
            std::memcpy(n.data() + NvramVpdOffset(c), vpd->data(), vpd->size());
        PutGen1Settings(c, n);
    }
    return n;
}

// On first use the factory image is saved at once. A failed save is ignored here, and the port
// runs on the bytes in memory.
Nvram::Nvram(std::vector<std::uint8_t> factory, StateFile file) : file_(std::move(file)) {
    if (!file_.Load(factory.size(), bytes_)) {
        bytes_ = std::move(factory);
        std::string error;
        file_.Save(bytes_, error);
    }
}

bool Nvram::Read(std::size_t offset, std::size_t length, std::vector<std::uint8_t>& out) const {
    // Comparing length with the space left avoids the overflow that offset + length could have.
    // Reading zero bytes at the very end succeeds.
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    out.assign(bytes_.begin() + offset, bytes_.begin() + offset + length);
    return true;
}

bool Nvram::Write(std::size_t offset, std::span<const std::uint8_t> data) {
    if (offset > bytes_.size() || data.size() > bytes_.size() - offset) return false;
    // The copy comes first because SaveRange is handed bytes_ and the range that changed.
    std::memcpy(bytes_.data() + offset, data.data(), data.size());
    std::string error;
    return file_.SaveRange(bytes_, offset, data.size(), error);
}

}  // namespace hxsim::fw
