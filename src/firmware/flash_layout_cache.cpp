// The flash layout table: read from flash into a per-adapter cache of 52
// slots, each standing for the region code a fixed per-series list gives it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "ground/trace.h"

namespace hxm {

// clang-format off
const HX_UINT8 Gen2RegionList[kFltSlots] = {
    0x65, 0x6E, 0x69, 0x6A, 0x63, 0x6F, 0x74, 0x75, 0x07, 0x4F,  //  0- 9
    0x2E, 0x83, 0x82, 0x76, 0x14, 0x16, 0x15, 0x17, 0x29, 0x2A,  // 10-19
    0x81, 0x26, 0x77, 0x2B, 0x70, 0x71, 0x91, 0x72, 0x8E, 0x73,  // 20-29
    0x93, 0x85, 0xA7, 0xA8, 0x1A, 0x1B, 0x1C, 0x80, 0x18, 0x51,  // 30-39
    0x52, 0x53, 0x58, 0x84, 0x97, 0x98, 0x00, 0x00, 0x00, 0x00,  // 40-49
    0x00, 0xFF,                                                  // 50-51
};
const HX_UINT8 Gen3RegionList[kFltSlots] = {
    0x65, 0x6E, 0x69, 0x6A, 0x63, 0x6F, 0x97, 0x75, 0x2E, 0x4F,  //  0- 9
    0xA2, 0x83, 0x82, 0x76, 0x00, 0x00, 0x15, 0x17, 0x29, 0x2A,  // 10-19
    0x81, 0x26, 0x77, 0x2B, 0x70, 0x71, 0x91, 0x72, 0x8E, 0x73,  // 20-29
    0x93, 0x85, 0xA7, 0xA8, 0x1A, 0x1B, 0x1C, 0x80, 0x18, 0x51,  // 30-39
    0x52, 0x53, 0x58, 0x84, 0x00, 0x98, 0x07, 0xA4, 0x01, 0x14,  // 40-49
    0x16, 0xFF,                                                  // 50-51
};
// clang-format on

namespace {

constexpr HX_UINT8 kListEnd = 0xFF;
constexpr std::size_t kFltHeaderSize = 8;
constexpr std::size_t kFltEntrySize = sizeof(HX_FLT_ENTRY);
// The table shares one 4 KB flash sector with its header.
constexpr std::size_t kFltSectorSize = 4096;
constexpr std::size_t kFltMaxListBytes = kFltSectorSize - kFltHeaderSize;
constexpr HX_UINT16 kFltMaxVersion = 255;
constexpr HX_UINT32 kBadHeaderVersion = 0xFFFFFFFFu;
// Raw flash addresses travel in the 24 offset bits of a data passthru: no
// region of the adapter's flash lies at or beyond 16 MB.
constexpr std::uint64_t kFlashAddressLimit = 1u << 24;

// An entry from flash is outside data: its region must lie inside the flash
// and its size must agree with its start and end (End is the last byte). An
// empty entry (size 0) holds no bytes; only its start must lie in the flash.
bool EntryFits(HX_UINT32 size, HX_UINT32 start, HX_UINT32 end) {
    if (start >= kFlashAddressLimit) return false;
    if (size == 0) return true;
    return end < kFlashAddressLimit && static_cast<std::uint64_t>(start) + size <= kFlashAddressLimit &&
           static_cast<std::uint64_t>(start) + size - 1 == end;
}

// Entry fields as they lie in flash.
constexpr std::size_t kEntryRegionCode = 0;
constexpr std::size_t kEntryAttribute = 2;
constexpr std::size_t kEntrySize = 4;
constexpr std::size_t kEntryStart = 8;
constexpr std::size_t kEntryEnd = 12;
static_assert(offsetof(HX_FLT_ENTRY, RegionCode) == kEntryRegionCode);
static_assert(offsetof(HX_FLT_ENTRY, Attribute) == kEntryAttribute);
static_assert(offsetof(HX_FLT_ENTRY, Size) == kEntrySize);
static_assert(offsetof(HX_FLT_ENTRY, Start) == kEntryStart);
static_assert(offsetof(HX_FLT_ENTRY, End) == kEntryEnd);
static_assert(sizeof(HX_FLT_ENTRY) * kFltSlots == 832);

// The caches of every table index; run under the access mutex.
HX_FLT_ENTRY g_layoutCache[kAdapterTableSize][kFltSlots];

// The cache of a handle (1 to 129), or nullptr.
HX_FLT_ENTRY* CacheOf(HX_UINT32 handle) {
    return handle != 0 && IsTableIndex(handle) ? g_layoutCache[handle] : nullptr;
}

bool CacheLoaded(const HX_FLT_ENTRY* cache) { return cache[0].Start != 0; }

const HX_UINT8* RegionListOf(HX_UINT32 handle) {
    const HX_UINT32 model = globalDevice[handle].hbaModel;
    return model == HX_MODEL_6C42 || model == HX_MODEL_6D42 ? Gen3RegionList : Gen2RegionList;
}

// Loads the cache when forced or not yet loaded; the load's status, or 0.
HX_UINT32 EnsureLoaded(HX_UINT32 handle, const HX_FLT_ENTRY* cache, bool force) {
    if (!force && CacheLoaded(cache)) return 0;
    return updateGen2FlashLayoutTable(handle);
}

}  // namespace

FlashLayoutFill FillFlashLayoutSlots(const HX_UINT8* list, std::size_t listBytes, const HX_UINT8* regionList,
                                     HX_FLT_ENTRY* slots) {
    FlashLayoutFill result;
    // A trailing part shorter than an entry is ignored.
    const std::size_t entries = listBytes / kFltEntrySize;
    for (unsigned slot = 0; slot < kFltSlots && regionList[slot] != kListEnd; ++slot) {
        for (std::size_t e = 0; e < entries; ++e) {
            const std::uint8_t* raw = list + e * kFltEntrySize;
            if (raw[kEntryRegionCode] != regionList[slot]) continue;
            HX_FLT_ENTRY entry{};
            entry.RegionCode = raw[kEntryRegionCode];
            entry.Attribute = raw[kEntryAttribute];
            entry.Size = LoadLe32(raw, kEntrySize);
            entry.Start = LoadLe32(raw, kEntryStart);
            entry.End = LoadLe32(raw, kEntryEnd);
            if (!EntryFits(entry.Size, entry.Start, entry.End)) {
                result.ok = false;
                result.bad = entry;
                return result;
            }
            slots[slot] = entry;
            break;  // the first entry with the code wins
        }
    }
    return result;
}

void ClearFlashLayoutCache(HX_UINT32 handle) {
    if (HX_FLT_ENTRY* cache = CacheOf(handle)) std::memset(cache, 0, sizeof(g_layoutCache[0]));
}

HX_UINT32 updateGen2FlashLayoutTable(HX_UINT32 handle) {
    HX_FLT_ENTRY* cache = CacheOf(handle);
    if (cache == nullptr) return HX_STATUS_INVALID_HANDLE;
    // Every load starts from empty slots: a region that left the table, or a
    // load that fails, must not leave addresses behind for a later write.
    ClearFlashLayoutCache(handle);

    std::uint8_t header[kFltHeaderSize] = {};
    HX_UINT32 status = GetDataPassthru(handle, HX_DATA_RAW_FLASH, kFltHeaderSize, 0, kFltHeaderAddress, header);
    if (status != 0) {
        HXTRACE(handle, HX_TRACE_ERROR,
                "updateGen2FlashLayoutTable: Error Reading Flash Layout Table Header, status=0x%x\n", status);
        return status;
    }
    const HX_UINT16 version = LoadLe16(header, 0);
    const HX_UINT16 length = LoadLe16(header, 2);
    if (version == 0 || version > kFltMaxVersion) {
        HXTRACE(handle, HX_TRACE_INFO, "updateGen2FlashLayoutTable: Error in Flash Layout Table Header Version=0x%x\n",
                version);
        return kBadHeaderVersion;
    }
    const std::size_t listBytes = static_cast<std::size_t>(length) * 4;
    if (listBytes > kFltMaxListBytes) {
        HXTRACE(handle, HX_TRACE_ERROR,
                "updateGen2FlashLayoutTable: Flash Layout Table length 0x%x beyond its sector, status=0x%x\n", length,
                HX_STATUS_DATA_OVERRUN);
        return HX_STATUS_DATA_OVERRUN;
    }

    ScratchBuffer list(listBytes);
    if (!list) {
        HXTRACE(handle, HX_TRACE_INFO,
                "updateGen2FlashLayoutTable: Error allocating memory for Flash Layout Table, status=0x%x\n",
                HX_STATUS_NO_MEMORY);
        return HX_STATUS_NO_MEMORY;
    }
    status = GetDataPassthru(handle, HX_DATA_RAW_FLASH, static_cast<HX_UINT32>(listBytes), 0, kFltEntriesAddress,
                             list.data());
    if (status != 0) {
        HXTRACE(handle, HX_TRACE_INFO, "updateGen2FlashLayoutTable: Error Reading Flash Layout Table, status=0x%x\n",
                status);
        return status;
    }

    const FlashLayoutFill fill = FillFlashLayoutSlots(list.data(), listBytes, RegionListOf(handle), cache);
    if (!fill.ok) {
        // Nothing of a table with such an entry is used: every size and
        // address taken from it would be suspect.
        HXTRACE(handle, HX_TRACE_ERROR,
                "updateGen2FlashLayoutTable: Flash Layout Table entry of region 0x%x out of range (Size=0x%x, "
                "Start=0x%x, End=0x%x), status=0x%x\n",
                fill.bad.RegionCode, fill.bad.Size, fill.bad.Start, fill.bad.End, HX_STATUS_GET_PASSTHRU_FAILED);
        ClearFlashLayoutCache(handle);
        return HX_STATUS_GET_PASSTHRU_FAILED;
    }
    return 0;
}

HX_UINT32 GetGen2FlashLayoutTable(HX_UINT32 handle, HX_UINT32 bufferSize, HX_FLT_ENTRY* buffer, HX_UINT32* count,
                                  bool force) {
    if (buffer == nullptr) {
        HXTRACE(handle, HX_TRACE_INFO, "GetGen2FlashLayoutTable: Invalid Parameter null FLT Entry structure\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    HX_FLT_ENTRY* cache = CacheOf(handle);
    if (cache == nullptr) return HX_STATUS_INVALID_HANDLE;
    std::memset(static_cast<void*>(buffer), 0, bufferSize);
    if (count != nullptr) *count = 0;
    // A table that could not be read is an error, not an empty table.
    if (const HX_UINT32 status = EnsureLoaded(handle, cache, force); status != 0) return status;
    const std::size_t copied = std::min<std::size_t>(bufferSize, sizeof(g_layoutCache[0]));
    std::memcpy(static_cast<void*>(buffer), cache, copied);
    if (count != nullptr) *count = static_cast<HX_UINT32>(copied / kFltEntrySize);
    return 0;
}

HX_UINT32 GetGen2FlashLayoutEntry(HX_UINT32 handle, HX_UINT32 slot, HX_FLT_ENTRY* entry, bool force) {
    if (entry == nullptr) {
        HXTRACE(handle, HX_TRACE_INFO, "GetGen2FlashLayoutEntry: Invalid Parameter null FLT Entry structure\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    if (slot >= kFltEndSlot) {
        HXTRACE(handle, HX_TRACE_INFO, "GetGen2FlashLayoutEntry: Invalid Parameter Region=0x%x\n", slot);
        return HX_STATUS_INVALID_PARAMETER;
    }
    HX_FLT_ENTRY* cache = CacheOf(handle);
    if (cache == nullptr) return HX_STATUS_INVALID_HANDLE;
    *entry = HX_FLT_ENTRY{};
    if (const HX_UINT32 status = EnsureLoaded(handle, cache, force); status != 0) return status;
    *entry = cache[slot];
    return 0;
}

HX_UINT32 FindFlashLayoutSlot(HX_UINT32 handle, HX_UINT8 regionCode) {
    HX_FLT_ENTRY* cache = CacheOf(handle);
    if (cache == nullptr) return kFltEndSlot;
    // A fresh handle has nothing cached yet; a failed load leaves the slots
    // empty and the code is then not found.
    EnsureLoaded(handle, cache, false);
    for (unsigned slot = 0; slot < kFltEndSlot; ++slot) {
        if (cache[slot].RegionCode == regionCode) return slot;
    }
    return kFltEndSlot;
}

HX_UINT32 vnutil_Gen2SlotToRegionCode(HX_UINT32 slot, HX_UINT8* regionCode) {
    if (regionCode == nullptr || slot >= kFltEndSlot) return HX_STATUS_INVALID_PARAMETER;
    *regionCode = Gen2RegionList[slot];
    return 0;
}

HX_UINT32 vnutil_GetRegionBySlot(HX_UINT32 handle, HX_UINT32 slot, HX_UINT8* regionCode, HX_FLT_ENTRY* entry) {
    const GlobalDevice* device = TableEntry(handle);
    if (device == nullptr) return HX_STATUS_INVALID_HANDLE;
    HXTRACE(handle, HX_TRACE_INFO, "Enter: vnutil_GetDCBXPortRegion, isILDAPIMode=%d, isHybridMode=%d, FeatureMask1=0x%x",
            static_cast<int>(device->isILDAPIMode), static_cast<int>(device->isHybridMode), FeatureMask1.load());
    if (!vnutil_IsGen2OrLater(device->hbaModel)) {
        HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetDCBXPortRegion, rc=0x%x", HX_STATUS_MODEL_NOT_SUPPORTED);
        return HX_STATUS_MODEL_NOT_SUPPORTED;
    }
    if (regionCode == nullptr && entry == nullptr) return HX_STATUS_INVALID_PARAMETER;
    // Either output may be left out.
    HX_FLT_ENTRY found{};
    const HX_UINT32 status = GetGen2FlashLayoutEntry(handle, slot, &found, false);
    if (entry != nullptr) *entry = found;
    if (regionCode != nullptr) *regionCode = found.RegionCode;
    return status;
}

}  // namespace hxm
