/*
 * Holds one byte array per data type, described by a constant table, and serves range-checked
 * reads and writes on them. The constructor fills each array with factory contents, then overlays
 * the persistent ones with the saved state if that loads. A write to a persistent area stores all
 * persistent areas again as one block. That block has no index, so loading and saving must walk
 * the areas in the same order.
 */
#include "sim/firmware/data_areas.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "ground/le.h"
#include "sim/image/region_contents.h"

namespace hxsim::fw {
namespace {

// The order of the persistent rows is the layout of the saved state. Swapping two of them leaves
// the total size unchanged, but a state saved before the swap would then load into the wrong
// areas.
constexpr std::array kAreas = {
    AreaInfo{area::kRom, "ROM", 0x20000, true, true, true},
    AreaInfo{area::kFwImage2, "FW image 2", 0xC0000, true, true, true},
    AreaInfo{area::kSysInfo, "sys info", kSysInfoSize, true, false, false},
    AreaInfo{area::kSysInfo3, "sys info 3", kSysInfo3Size, true, false, false},
    AreaInfo{area::kInitFwFlash, "initFW flash", 0x10000, true, true, false},
    AreaInfo{area::kChapTable, "CHAP table", 364 * 512, true, true, false},
    AreaInfo{area::kFwImage1, "FW image 1", 0xC0000, true, true, true},
    AreaInfo{area::kCrashRecord, "crash record", 0x4000, false, false, false},
    AreaInfo{area::kBootCode, "boot code", 0x40000, true, true, true},
    AreaInfo{area::kInitFwRam, "initFW RAM", 0x400, true, false, false},
    AreaInfo{area::kFwDetailInfo, "FW detail info", kFwDetailSize, false, false, false},
    AreaInfo{area::kFwLogs, "FW logs", 0x4000, false, false, false},
    AreaInfo{area::kType89, "type 0x89", 0x4000, false, false, false},
    AreaInfo{area::kDdbFlash, "DDB flash", 512 * 512, true, true, false},
    AreaInfo{area::kDdbRam, "DDB RAM", 512 * 512, true, false, false},
};

// Copies up to the full width and reserves no byte for a terminator. A caller that needs one
// passes a width below the field's size, as with 15 for the 16 bytes between offsets 12 and 28.
void PutText(std::vector<std::uint8_t>& out, std::size_t at, const std::string& text, std::size_t width) {
    std::memcpy(out.data() + at, text.data(), std::min(text.size(), width));
}

// The decimal model number a Gen1 firmware image is built for.
std::uint32_t ImageModelNumber(const AdapterConfig& c) {
    // Later series carry no model number here. For Gen1 the hex digits of the device ID are read
    // as decimal digits: 0x4032 gives 4*1000 + 0*100 + 3*10 + 2 = 4032.
    if (IsGen2OrLater(c.generation())) return 0;
    const unsigned id = c.board.deviceId;
    return ((id >> 12) & 0xF) * 1000 + ((id >> 8) & 0xF) * 100 + ((id >> 4) & 0xF) * 10 + (id & 0xF);
}

std::vector<std::uint8_t> FirmwareLog(const AdapterConfig& c, std::size_t size) {
    std::vector<std::uint8_t> log(size, 0);
    char text[256];
    const int n = std::snprintf(text, sizeof text,
                                "0000.000 firmware %s started\n0000.120 port %u link up\n0001.004 address acquired\n",
                                c.firmwareVersionText.c_str(), c.boardPort);
    std::memcpy(log.data(), text, static_cast<std::size_t>(std::max(0, n)));
    return log;
}

// For a persistent area the result must be exactly info.size bytes long, because the constructor
// copies that many saved bytes over it. Types without a case start as zeros, which leaves the CHAP
// table with no entry in use.
std::vector<std::uint8_t> Factory(const AreaInfo& info, const AdapterConfig& c) {
    switch (info.type) {
        case area::kRom:
            return image::BuildBootCodeChain(c.board, info.size, 0xE0);
        case area::kBootCode:
            return image::BuildBootCodeChain(c.board, info.size, 0xB0);
        case area::kFwImage1:
            return image::BuildFirmwareImage(c.board, info.size, ImageModelNumber(c), 1);
        case area::kFwImage2:
            return image::BuildFirmwareImage(c.board, info.size, ImageModelNumber(c), 2);
        case area::kSysInfo:
            return BuildSysInfo(c);
        case area::kSysInfo3:
            return BuildSysInfo3(c);
        case area::kFwDetailInfo:
            return BuildFwDetail(c);
        case area::kFwLogs:
            return FirmwareLog(c, info.size);
        default:
            return std::vector<std::uint8_t>(info.size, 0);
    }
}

}  // namespace

std::vector<std::uint8_t> BuildSysInfo(const AdapterConfig& c) {
    std::vector<std::uint8_t> r(kSysInfoSize, 0);
    const auto mac = c.Mac();
    std::memcpy(r.data(), mac.data(), mac.size());
    hxm::StoreLe16(r.data(), 8, c.board.boardId);
    hxm::StoreLe16(r.data(), 10, c.board.portCount);
    hxm::StoreLe16(r.data(), 12, c.boardPort);
    std::memcpy(r.data() + 16, c.ipAddress.data(), c.ipAddress.size());
    PutText(r, 32, c.boardString, 16);
    PutText(r, 48, c.firmwareVersionText, 31);
    PutText(r, 336, c.board.serialNumber, 15);
    return r;
}

std::vector<std::uint8_t> BuildSysInfo3(const AdapterConfig& c) {
    std::vector<std::uint8_t> r(kSysInfo3Size, 0);
    hxm::StoreLe32(r.data(), 0, 1);
    const auto mac = c.Mac();
    std::memcpy(r.data() + 4, mac.data(), mac.size());
    PutText(r, 12, c.board.serialNumber, 15);
    PutText(r, 28, c.boardString, 15);
    PutText(r, 44, c.firmwareVersionText, 31);
    return r;
}

std::vector<std::uint8_t> BuildFwDetail(const AdapterConfig& c) {
    std::vector<std::uint8_t> r(kFwDetailSize, 0);
    // Fills two four-part versions, at offsets 0 to 6 and 68 to 74. The iSCSI version pair at 64
    // and 66 sits just before the second one.
    for (unsigned i = 0; i < 4; ++i) {
        hxm::StoreLe16(r.data(), 2 * i, c.detailFirmwareVersion[i]);
        hxm::StoreLe16(r.data(), 68 + 2 * i, c.detailSecondVersion[i]);
    }
    hxm::StoreLe16(r.data(), 64, c.iscsiVersionMajor);
    hxm::StoreLe16(r.data(), 66, c.iscsiVersionMinor);
    PutText(r, 96, c.firmwareVersionText, 31);
    return r;
}

DataAreas::DataAreas(const AdapterConfig& config, StateFile file) : file_(std::move(file)) {
    std::size_t persistentSize = 0;
    for (const auto& info : kAreas) {
        // The area keeps a pointer to its table row, which stays valid because the table is a
        // namespace-scope constant.
        areas_.push_back({&info, Factory(info, config)});
        if (info.persistent) persistentSize += info.size;
    }
    std::vector<std::uint8_t> saved;
    // The expected total is passed in so that the slicing below can rely on it: each persistent
    // area takes the next info->size bytes.
    if (file_.Load(persistentSize, saved)) {
        std::size_t at = 0;
        for (auto& a : areas_) {
            if (!a.info->persistent) continue;
            std::copy(saved.begin() + at, saved.begin() + at + a.info->size, a.bytes.begin());
            at += a.info->size;
        }
    } else {
        // Without a loadable state the factory contents become the saved state, so the next start
        // has something to load.
        Save();
    }
}

const AreaInfo* DataAreas::Info(std::uint8_t type) {
    for (const auto& info : kAreas)
        if (info.type == type) return &info;
    return nullptr;
}

DataAreas::Area* DataAreas::Find(std::uint8_t type) {
    for (auto& a : areas_)
        if (a.info->type == type) return &a;
    return nullptr;
}

const DataAreas::Area* DataAreas::Find(std::uint8_t type) const {
    for (const auto& a : areas_)
        if (a.info->type == type) return &a;
    return nullptr;
}

const std::vector<std::uint8_t>& DataAreas::Bytes(std::uint8_t type) const {
    // An unknown type yields this shared empty vector, so the returned reference is valid for any
    // argument. Callers recognise a missing area by its zero size.
    static const std::vector<std::uint8_t> kNone;
    const auto* a = Find(type);
    return a != nullptr ? a->bytes : kNone;
}

AreaResult DataAreas::Read(std::uint8_t type, std::uint32_t offset, std::size_t length,
                           std::vector<std::uint8_t>& out) const {
    const auto* a = Find(type);
    if (a == nullptr) return AreaResult::UnknownType;
    // Subtracting from the size, instead of adding offset and length, avoids overflow. In a
    // 356-byte area, offset 350 leaves 6 bytes, so a length of 10 is refused. On an error the
    // output vector is left as it was.
    if (offset > a->bytes.size() || length > a->bytes.size() - offset) return AreaResult::OutOfRange;
    out.assign(a->bytes.begin() + offset, a->bytes.begin() + offset + length);
    return AreaResult::Ok;
}

AreaResult DataAreas::Write(std::uint8_t type, std::uint32_t offset, std::span<const std::uint8_t> data,
                            std::uint32_t options) {
    auto* a = Find(type);
    if (a == nullptr) return AreaResult::UnknownType;
    if (!a->info->writable) return AreaResult::ReadOnly;
    if (offset > a->bytes.size() || data.size() > a->bytes.size() - offset) return AreaResult::OutOfRange;
    // Erases the whole area, not just the range being written, so only the first piece of an image
    // may carry bit 0; a later piece with it would wipe the earlier ones. The checks above come
    // first, so a refused write erases nothing.
    if (a->info->image && (options & 0x1)) std::fill(a->bytes.begin(), a->bytes.end(), 0xFF);
    std::copy(data.begin(), data.end(), a->bytes.begin() + offset);
    // The array has already changed when the save runs, so SaveFailed means the new bytes are in
    // memory but were not stored.
    return a->info->persistent ? Save() : AreaResult::Ok;
}

void DataAreas::RefreshRunning(const AdapterConfig& config) {
    for (auto& a : areas_) {
        const std::uint8_t type = a.info->type;
        // None of these four areas is persistent, so no save is needed. Other adapter memory, such
        // as the crash record, keeps its contents.
        if (type == area::kSysInfo || type == area::kSysInfo3 || type == area::kFwDetailInfo || type == area::kFwLogs)
            a.bytes = Factory(*a.info, config);
    }
}

AreaResult DataAreas::CopyFirmwareImage(std::uint32_t direction) {
    // Both types are rows of the area table, so neither lookup returns null. Their sizes are equal
    // too, so assigning one vector to the other keeps the area at its listed size.
    auto* one = Find(area::kFwImage1);
    auto* two = Find(area::kFwImage2);
    if (direction == 0) {
        two->bytes = one->bytes;
    } else if (direction == 1) {
        one->bytes = two->bytes;
    } else {
        return AreaResult::OutOfRange;
    }
    return Save();
}

AreaResult DataAreas::Save() {
    // Without a backing file the areas live in memory only, and that counts as success.
    if (!file_.persistent()) return AreaResult::Ok;
    std::vector<std::uint8_t> all;
    for (const auto& a : areas_)
        if (a.info->persistent) all.insert(all.end(), a.bytes.begin(), a.bytes.end());
    std::string error;
    return file_.Save(all, error) ? AreaResult::Ok : AreaResult::SaveFailed;
}

}  // namespace hxsim::fw
