/*
 * Finds, reads, clears and serves a port's table of CHAP entries. Gen1 ports keep it in a data
 * area, later ones in a flash region split between two ports. Access to the flash table goes
 * through FlashChapTablePlace, which works out the port's half from the layout table on each call,
 * so a changed layout takes effect at once.
 */
#include "sim/firmware/chap_firmware.h"

#include <vector>

#include "hxm/hxm_ioctl.h"
#include "sim/image/flash_family.h"
#include "sim/image/flash_layout.h"

namespace hxsim::fw {
namespace {

constexpr std::uint8_t kTypeChap = 0x06;

}  // namespace

std::optional<FlashChapPlace> FlashChapTablePlace(const AdapterConfig& config, const FlashArray& flash) {
    const auto& bytes = flash.bytes();
    // subspan needs a start inside the data, so a flash that ends before the layout table is
    // turned away first.
    if (bytes.size() <= image::kLayoutTableAddress) return std::nullopt;
    const auto table =
        image::DecodeLayoutTable(std::span<const std::uint8_t>(bytes).subspan(image::kLayoutTableAddress));
    if (!table) return std::nullopt;
    const image::LayoutEntry* region = image::FindRegion(*table, kRegionChap);
    const std::uint64_t portTable = static_cast<std::uint64_t>(kChapEntriesLater) * kChapEntrySize;
    // Each port has half the region, and a whole table must fit in that half. Ports above 1 have
    // no half. For a region at 0x600000 of size 0x10000, port 0 starts at 0x600000 and port 1 at
    // 0x608000.
    if (region == nullptr || region->size / 2 < portTable || config.boardPort > 1) return std::nullopt;
    const std::uint64_t start = region->start + static_cast<std::uint64_t>(region->size / 2) * config.boardPort;
    // The region's place is itself read from flash and may point past the end of the chip.
    if (start + portTable > bytes.size()) return std::nullopt;
    return FlashChapPlace{static_cast<std::uint32_t>(start), static_cast<std::size_t>(portTable)};
}

std::optional<std::vector<std::uint8_t>> ReadChapEntry(const AdapterConfig& config, const DataAreas& areas,
                                                       const FlashArray* flash, std::uint32_t index) {
    // Computed in 64 bits so that a large index cannot wrap round and pass the range checks below.
    const std::uint64_t at = static_cast<std::uint64_t>(index) * kChapEntrySize;
    std::vector<std::uint8_t> out;
    if (!IsGen2OrLater(config.generation())) {
        const auto& table = areas.Bytes(area::kChapTable);
        if (at + kChapEntrySize > table.size()) return std::nullopt;
        out.assign(table.begin() + static_cast<std::ptrdiff_t>(at),
                   table.begin() + static_cast<std::ptrdiff_t>(at + kChapEntrySize));
        return out;
    }
    const auto place = flash != nullptr ? FlashChapTablePlace(config, *flash) : std::nullopt;
    if (!place || at + kChapEntrySize > place->size) return std::nullopt;
    if (flash->Read(place->address + static_cast<std::uint32_t>(at), kChapEntrySize, out) != FlashResult::Ok)
        return std::nullopt;
    return out;
}

AreaResult ClearChapTable(const AdapterConfig& config, DataAreas& areas, FlashArray* flash) {
    if (!IsGen2OrLater(config.generation())) {
        const AreaInfo* info = DataAreas::Info(area::kChapTable);
        if (info == nullptr) return AreaResult::UnknownType;
        return areas.Write(area::kChapTable, 0, std::vector<std::uint8_t>(info->size, 0), 0);
    }
    const auto place = flash != nullptr ? FlashChapTablePlace(config, *flash) : std::nullopt;
    if (!place) return AreaResult::OutOfRange;
    // The table is cleared in one write that carries both the start and the commit option. A power
    // loss comes back as OutOfRange through the default case.
    switch (flash->Write(place->address, std::vector<std::uint8_t>(place->size, 0),
                         kFlashOptionStart | kFlashOptionCommit)) {
        case FlashResult::Ok:
            return AreaResult::Ok;
        case FlashResult::SaveFailed:
            return AreaResult::SaveFailed;
        default:
            return AreaResult::OutOfRange;
    }
}

bool ChapFirmware::Handle(const Request& request, Reply& reply) {
    if (request.command != INT_CC_GET_DATA && request.command != INT_CC_SET_DATA) return false;
    if (request.subCode != INT_SC_GET_FLASH || !IsGen2OrLater(config_.generation())) return false;
    const auto record = DecodePassthru(request.data, config_.generation());
    // A record that does not decode, claims more data than it has room for or is of another type
    // is left to other handlers, not refused.
    if (!record || record->dataLen > record->dataCapacity || record->type() != kTypeChap) return false;

    const auto place = flash_ != nullptr ? FlashChapTablePlace(config_, *flash_) : std::nullopt;
    // The offset counts from the start of this port's table, not of the flash. The 64-bit sum
    // keeps a large offset from wrapping, so a request cannot reach the other port's half.
    if (!place || static_cast<std::uint64_t>(record->offset()) + record->dataLen > place->size) {
        RefuseRequest(reply, drv::kInvalidParameter);
        return true;
    }
    const std::uint32_t address = place->address + record->offset();
    std::vector<std::uint8_t> data;
    FlashResult result;
    if (request.command == INT_CC_SET_DATA) {
        const auto payload = record->Data(request.data);
        result = flash_->Write(address, payload, record->options);
        // A successful write answers with the data it was sent; on a failure AnswerFlashRequest
        // clears the reply's data.
        data.assign(payload.begin(), payload.end());
    } else {
        result = flash_->Read(address, record->dataLen, data);
    }
    AnswerFlashRequest(result, request.data, *record, data, reply);
    return true;
}

}  // namespace hxsim::fw
