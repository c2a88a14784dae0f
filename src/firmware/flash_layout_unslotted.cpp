// Regions the adapter's flash layout table holds although the per-series
// slot lists have no slot for them (the minidump template and the reset
// sequence of the 0x6E42 family): found in the table in flash itself.
#include <cstdint>
#include <vector>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "ground/le.h"
#include "ground/trace.h"

namespace hxm {
namespace {

// Finds two region codes by reading the layout table straight from flash. The size check comes
// first, then the whole entry list is pulled into memory and scanned for the wanted code.
// LookUpRegion uses it for those codes, and a hit fills the same entry type a slot lookup gives.
constexpr HX_UINT32 kHeaderSize = 8;
constexpr HX_UINT32 kEntrySize = 16;
constexpr HX_UINT32 kMaxListBytes = 0x10000 - 0x1000 - kHeaderSize;

}  // namespace

bool vnutil_IsUnslottedRegion(HX_UINT8 regionCode) { return regionCode == 0xA3 || regionCode == 0xB1; }

HX_UINT32 vnutil_FindUnslottedRegion(HX_UINT32 handle, HX_UINT8 regionCode, HX_FLT_ENTRY* entry) {
    if (entry == nullptr || !vnutil_IsUnslottedRegion(regionCode)) return HX_STATUS_INVALID_PARAMETER;
    *entry = HX_FLT_ENTRY{};
    std::uint8_t header[kHeaderSize] = {};
    HX_UINT32 status = GetDataPassthru(handle, HX_DATA_RAW_FLASH, kHeaderSize, 0, kFltHeaderAddress, header);
    if (status != 0) return status;
    // The header counts 4-byte words: 32 gives 128 bytes, which is 8 entries.
    const HX_UINT32 listBytes = LoadLe16(header, 2) * 4u;
    if (LoadLe16(header, 0) == 0 || listBytes > kMaxListBytes) return HX_STATUS_INVALID_PARAMETER;
    std::vector<std::uint8_t> list(listBytes, 0);
    for (HX_UINT32 done = 0; done < listBytes;) {
        const HX_UINT32 n = std::min<HX_UINT32>(listBytes - done, 0x4000);
        status = GetDataPassthru(handle, HX_DATA_RAW_FLASH, n, 0, kFltEntriesAddress + done, list.data() + done);
        if (status != 0) return status;
        done += n;
    }
    // The bound drops an incomplete tail: with 40 bytes the entries at 0 and 16 are read, and 32 +
    // 16 is past the end.
    for (HX_UINT32 at = 0; at + kEntrySize <= listBytes; at += kEntrySize) {
        if (list[at] != regionCode) continue;
        const HX_UINT32 size = LoadLe32(list.data(), at + 4);
        const HX_UINT32 start = LoadLe32(list.data(), at + 8);
        const HX_UINT32 end = LoadLe32(list.data(), at + 12);
        // The end address is inclusive: start 0x1000 and size 0x200 need end 0x11FF. The 64-bit
        // sum keeps a range that wraps past 4 GB from matching.
        if (size == 0 || start == 0 || static_cast<std::uint64_t>(start) + size - 1 != end) {
            HXTRACE(handle, HX_TRACE_ERROR, "vnutil_FindUnslottedRegion: entry of region 0x%x out of range\n", regionCode);
            return HX_STATUS_INVALID_PARAMETER;
        }
        // Filled only after the range check, so every failure past the argument check leaves the
        // entry cleared.
        entry->RegionCode = regionCode;
        entry->Attribute = list[at + 2];
        entry->Size = size;
        entry->Start = start;
        entry->End = end;
        return 0;
    }
    return HX_STATUS_INVALID_PARAMETER;
}

}  // namespace hxm
