// Moving CHAP entries between the library and the adapter: by data type
// (0x06000000, the firmware's own table of this port) or through this port's
// part of the CHAP flash region on later-series adapters. Every transfer runs
// with the trace's data dump off, so request dumps never show an entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/chap_record.h"
#include "firmware/flash_layout.h"
#include "hxm/hxm.h"

namespace hxm {

// A zeroed table of firmware CHAP entries in library memory, sized for the
// entries asked for rounded up to whole chunks of 32 (chunks always move
// whole), and wiped before it is freed.
class ChapTable {
public:
    explicit ChapTable(std::size_t entries);
    ~ChapTable();
    ChapTable(const ChapTable&) = delete;
    ChapTable& operator=(const ChapTable&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    std::size_t entries() const { return entries_; }  // whole chunks
    std::size_t chunks() const { return entries_ / kChapChunkEntries; }
    std::uint8_t* at(std::size_t i) { return FwChapAt(data_, i); }
    const std::uint8_t* at(std::size_t i) const { return FwChapAt(data_, i); }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t entries_ = 0;
};

// The number of entries of the adapter's table, checked: 0 when the table
// entry names none or more than the largest table (512).
HX_UINT32 ChapTableSize(HX_UINT32 handle);

// Whether this adapter's transfers go by data type: first-series adapters,
// or any adapter when featureMask2 bit 0x80 asks for it.
bool ChapByDataType(HX_UINT32 handle);

// This port's part of the CHAP flash region on a later-series adapter: the
// region code and layout entry of slot 4, and the byte range of the region
// that holds this port's table. The first port has the first half of the
// region, the second port the second half; nothing of one port's accesses
// ever reaches the other half.
struct ChapRegionWindow {
    HX_UINT8 regionCode = 0;
    HX_FLT_ENTRY entry{};
    HX_UINT32 offset = 0;  // where this port's table starts in the region
    HX_UINT32 size = 0;    // bytes of the region that belong to this port
};
// 0 with the window, the lookup's status, or HX_STATUS_DATA_OVERRUN when this
// port's half of the region cannot hold the adapter's table.
HX_UINT32 LookUpChapWindow(HX_UINT32 handle, ChapRegionWindow* window);

// Reads `count` entries from position `first` by data type (one request,
// at most 32 entries).
HX_UINT32 ReadChapByType(HX_UINT32 handle, HX_UINT32 first, HX_UINT32 count, std::uint8_t* out);
// The same from this port's part of the CHAP region.
HX_UINT32 ReadChapFromRegion(HX_UINT32 handle, const ChapRegionWindow& window, HX_UINT32 first, HX_UINT32 count,
                             std::uint8_t* out);
// The whole table by data type, chunk by chunk; stops at the first failed
// chunk and returns its status.
HX_UINT32 ReadChapTableByType(HX_UINT32 handle, ChapTable& table);
// Writes the whole table by data type, chunk by chunk with
// options 1 on the first, 2 on the last and 0 between (one chunk: 1, then the
// same chunk again with 2). Every chunk is sent; the first failure's status
// is the result, never hidden by a later chunk's success.
HX_UINT32 WriteChapTableByType(HX_UINT32 handle, const ChapTable& table);
// One entry by data type: sent with options 1, then with options 2.
HX_UINT32 WriteChapEntryByType(HX_UINT32 handle, HX_UINT32 index, const std::uint8_t* fwEntry);
// One entry into this port's part of the CHAP region.
HX_UINT32 WriteChapEntryToRegion(HX_UINT32 handle, const ChapRegionWindow& window, HX_UINT32 index,
                                 const std::uint8_t* fwEntry);

}  // namespace hxm
