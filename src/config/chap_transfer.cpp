/*
 * Moves CHAP entries to and from the adapter by one of two routes: data type requests addressed by
 * entry position, or flash region accesses addressed by byte offset. ChapByDataType tells which
 * route applies, and the region route first needs a window from LookUpChapWindow, which its reads
 * and writes are then checked against. Whole tables travel in a ChapTable, whose size in full
 * chunks lets each request move 32 entries without running past the buffer. The adapter's entry
 * count comes from the shared device table.
 */
#include "config/chap_transfer.h"

#include <cstring>

#include "config/chap_record.h"
#include "firmware/data_passthru.h"
#include "ground/adapter_table.h"
#include "ground/core_alloc.h"
#include "ground/trace.h"

namespace hxm {
namespace {

constexpr HX_UINT32 kLargestTable = 512;
constexpr unsigned kChapSlot = 4;

// Rounds up to a multiple of 32: 33 becomes 64, 512 stays 512 and 0 stays 0.
std::size_t WholeChunks(std::size_t entries) {
    return (entries + kChapChunkEntries - 1) / kChapChunkEntries * kChapChunkEntries;
}

}  // namespace

ChapTable::ChapTable(std::size_t entries) {
    const std::size_t whole = WholeChunks(entries);
    // A table of no entries keeps data_ null, so it tests false just like one whose allocation
    // failed.
    if (whole == 0) return;
    data_ = static_cast<std::uint8_t*>(CoreAllocZeroed(whole * kFwChapEntrySize));
    if (data_ != nullptr) entries_ = whole;
}

ChapTable::~ChapTable() {
    if (data_ == nullptr) return;
    WipeSecrets(data_, entries_ * kFwChapEntrySize);
    CoreFree(data_);
}

HX_UINT32 ChapTableSize(HX_UINT32 handle) {
    const GlobalDevice* device = TableEntry(handle);
    if (device == nullptr || device->maxCHAPEntries > kLargestTable) return 0;
    return device->maxCHAPEntries;
}

bool ChapByDataType(HX_UINT32 handle) {
    const GlobalDevice* device = TableEntry(handle);
    // With no device the answer is the data type route, so no region lookup is attempted for such
    // a handle.
    if (device == nullptr) return true;
    return !vnutil_IsGen2OrLater(device->hbaModel) || (featureMask2.load() & kChapMaskDataTypeAccess) != 0;
}

HX_UINT32 LookUpChapWindow(HX_UINT32 handle, ChapRegionWindow* window) {
    HX_UINT8 code = 0;
    HX_FLT_ENTRY entry{};
    if (const HX_UINT32 rc = vnutil_GetRegionBySlot(handle, kChapSlot, &code, &entry); rc != 0) return rc;
    const std::uint64_t half = entry.Size / 2;
    const std::uint64_t needed = static_cast<std::uint64_t>(ChapTableSize(handle)) * kFwChapEntrySize;
    // needed is 0 when the handle has no usable table size, which also stops a handle without a
    // device before globalDevice is indexed below. A table of 512 entries needs 186368 bytes, so
    // the region must have at least 372736.
    if (needed == 0 || half < needed) {
        HXTRACE(handle, HX_TRACE_ERROR,
                "CHAP region 0x%x of 0x%x bytes cannot hold a table of %u entries for each port\n", code, entry.Size,
                static_cast<unsigned>(ChapTableSize(handle)));
        return HX_STATUS_DATA_OVERRUN;
    }
    window->regionCode = code;
    window->entry = entry;
    window->offset = globalDevice[handle].physicalPortNum != 0 ? static_cast<HX_UINT32>(half) : 0;
    window->size = static_cast<HX_UINT32>(half);
    return 0;
}

HX_UINT32 ReadChapByType(HX_UINT32 handle, HX_UINT32 first, HX_UINT32 count, std::uint8_t* out) {
    ScopedDataDumpOff secrets;
    return GetDataPassthru(handle, HX_DATA_CHAP_TABLE, count * static_cast<HX_UINT32>(kFwChapEntrySize), 0, first,
                           out);
}

HX_UINT32 ReadChapFromRegion(HX_UINT32 handle, const ChapRegionWindow& window, HX_UINT32 first, HX_UINT32 count,
                             std::uint8_t* out) {
    const std::uint64_t at = static_cast<std::uint64_t>(first) * kFwChapEntrySize;
    const std::uint64_t length = static_cast<std::uint64_t>(count) * kFwChapEntrySize;
    // The 64-bit sum cannot wrap for 32-bit arguments. In a window of 186368 bytes, entry 511 ends
    // exactly at the limit and passes, while entry 512 is refused before it could reach past this
    // port's half.
    if (at + length > window.size) return HX_STATUS_DATA_OVERRUN;
    ScopedDataDumpOff secrets;
    return vnutil_GetFlashRegion(handle, window.regionCode, static_cast<HX_UINT32>(length),
                                 window.offset + static_cast<HX_UINT32>(at), false, out);
}

HX_UINT32 ReadChapTableByType(HX_UINT32 handle, ChapTable& table) {
    for (std::size_t c = 0; c < table.chunks(); ++c) {
        const HX_UINT32 first = static_cast<HX_UINT32>(c * kChapChunkEntries);
        if (const HX_UINT32 rc = ReadChapByType(handle, first, kChapChunkEntries, table.at(first)); rc != 0) return rc;
    }
    return 0;
}

HX_UINT32 WriteChapTableByType(HX_UINT32 handle, const ChapTable& table) {
    const std::size_t chunks = table.chunks();
    ScopedDataDumpOff secrets;
    HX_UINT32 result = 0;
    // Keeps the first failure but does not stop the loop, so the chunk with the closing option is
    // still sent after an earlier one failed.
    auto send = [&](std::size_t c, HX_UINT32 options) {
        const HX_UINT32 first = static_cast<HX_UINT32>(c * kChapChunkEntries);
        const HX_UINT32 rc =
            SetDataPassthru(handle, HX_DATA_CHAP_TABLE, kChapChunkBytes, options, first, table.at(first));
        if (rc != 0 && result == 0) result = rc;
    };
    if (chunks == 1) {
        send(0, kChapWriteFirst);
        send(0, kChapWriteLast);
        return result;
    }
    for (std::size_t c = 0; c < chunks; ++c) {
        // A table of 512 entries makes 16 chunks: chunk 0 goes with option 1, chunks 1 to 14 with
        // 0 and chunk 15 with 2. Two chunks have no middle one.
        send(c, c == 0 ? kChapWriteFirst : c + 1 == chunks ? kChapWriteLast : kChapWriteMiddle);
    }
    return result;
}

HX_UINT32 WriteChapEntryByType(HX_UINT32 handle, HX_UINT32 index, const std::uint8_t* fwEntry) {
    ScopedDataDumpOff secrets;
    const auto size = static_cast<HX_UINT32>(kFwChapEntrySize);
    const HX_UINT32 first = SetDataPassthru(handle, HX_DATA_CHAP_TABLE, size, kChapWriteFirst, index, fwEntry);
    const HX_UINT32 second = SetDataPassthru(handle, HX_DATA_CHAP_TABLE, size, kChapWriteLast, index, fwEntry);
    // The second request is sent even when the first failed; the first failure is the one
    // reported.
    return first != 0 ? first : second;
}

HX_UINT32 WriteChapEntryToRegion(HX_UINT32 handle, const ChapRegionWindow& window, HX_UINT32 index,
                                 const std::uint8_t* fwEntry) {
    const std::uint64_t at = static_cast<std::uint64_t>(index) * kFwChapEntrySize;
    if (at + kFwChapEntrySize > window.size) return HX_STATUS_DATA_OVERRUN;
    ScopedDataDumpOff secrets;
    return vnutil_setFlashRegion(handle, window.regionCode, static_cast<HX_UINT32>(kFwChapEntrySize),
                                 window.offset + static_cast<HX_UINT32>(at), false, fwEntry);
}

}  // namespace hxm
