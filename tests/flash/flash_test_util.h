// Helpers of the flash tests: the layout table as the simulated flash holds
// it, a layout table served in its place for the next loads, and the raw
// flash requests of a test apart from the table reads.
#pragma once

#include <cstdint>
#include <vector>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "firmware/fw_test_port.h"

namespace hxm::fwtest {

inline constexpr HX_UINT32 kHeaderWord = HX_DATA_RAW_FLASH | kFltHeaderAddress;
inline constexpr HX_UINT32 kListWord = HX_DATA_RAW_FLASH | kFltEntriesAddress;

inline bool IsTableRead(const PassthruSent& p) {
    return p.command == INT_CC_GET_DATA && (p.offsetWord == kHeaderWord || p.offsetWord == kListWord);
}

// The flash layout entries as the adapter's flash holds them.
inline std::vector<HX_FLT_ENTRY> FlashLayout(FwTestPort& port) {
    const auto header = port.ReadFlash(kFltHeaderAddress, 8);
    const HX_UINT32 listBytes = LoadLe16(header.data(), 2) * 4u;
    const auto list = port.ReadFlash(kFltEntriesAddress, listBytes);
    std::vector<HX_FLT_ENTRY> entries;
    for (std::size_t at = 0; at + 16 <= list.size(); at += 16) {
        HX_FLT_ENTRY e{};
        e.RegionCode = list[at];
        e.Attribute = list[at + 2];
        e.Size = LoadLe32(list.data(), at + 4);
        e.Start = LoadLe32(list.data(), at + 8);
        e.End = LoadLe32(list.data(), at + 12);
        entries.push_back(e);
    }
    return entries;
}

inline HX_FLT_ENTRY FlashRegion(FwTestPort& port, HX_UINT8 code) {
    for (const auto& e : FlashLayout(port)) {
        if (e.RegionCode == code) return e;
    }
    ADD_FAILURE() << "region " << int(code) << " not in the flash layout";
    return {};
}

// The next `uses` loads of the layout table read these bytes (header and list).
inline void ServeLayout(FwTestPort& port, const std::vector<std::uint8_t>& table, int uses = 1, bool form64 = true) {
    const std::vector<std::uint8_t> header(table.begin(), table.begin() + 8);
    const std::vector<std::uint8_t> list(table.begin() + 8, table.end());
    port.ReplyTo(INT_CC_GET_DATA, kHeaderWord, ReplyRecord(form64, header), uses);
    if (!list.empty()) port.ReplyTo(INT_CC_GET_DATA, kListWord, ReplyRecord(form64, list), uses);
}

// The passthru requests of the test other than the layout table reads.
inline std::vector<PassthruSent> RegionRequests(FwTestPort& port) {
    std::vector<PassthruSent> out;
    for (auto& p : port.Passthrus()) {
        if (!IsTableRead(p)) out.push_back(std::move(p));
    }
    return out;
}

inline bool SameEntry(const HX_FLT_ENTRY& a, const HX_FLT_ENTRY& b) {
    return a.RegionCode == b.RegionCode && a.Attribute == b.Attribute && a.Size == b.Size && a.Start == b.Start &&
           a.End == b.End;
}

}  // namespace hxm::fwtest
