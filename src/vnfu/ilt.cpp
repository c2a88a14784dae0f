/*
 * Decodes and checks the layout table at the head of a flash image, matches it against an adapter,
 * and copies components or a re-stamped table out of it. Nothing is kept between calls: each
 * routine works on the caller's bytes, reading fields by struct offset. Positions follow from the
 * region count, and card-type lists are reached by a shared walker that the match functions drive
 * with callbacks. Header getters check no size, so callers test for kIltHeaderSize first; the
 * validators also run the structural check before using tableLength or the entries. Images without
 * a table go through a separate signature and version check.
 */
#include "vnfu/ilt.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ground/le.h"
#include "osdep/osd.h"
#include "vnfu/checksum.h"
#include "vnfu/device_family.h"
#include "vnfu/vnfu_log.h"

namespace hxm {

namespace {

// On-disk block sizes taken from the packed structs: 32, 8, 8 and 8 bytes, so every offset below
// follows the layout asserted in the header.
constexpr HX_UINT32 kTimestampSize = sizeof(ILT_Timestamp_t);
constexpr HX_UINT32 kCardHeaderSize = sizeof(ILT_CardTypeHeader_t);
constexpr HX_UINT32 kCardListSize = sizeof(ILT_CardTypeList_t);
constexpr HX_UINT32 kCardEntrySize = sizeof(ILT_CardTypeList_Entry_t);

HX_UINT16 HeaderWord(const HX_UINT8* table, std::size_t field) { return LoadLe16(table, field); }

// Offset of the first card-type list: (N + 1) x 32 + 8.
std::uint64_t FirstListOffset(HX_UINT32 regionCount) {
    // The region count includes the header's own slot, so N slots end where the timestamp begins.
    // For N = 3: 3 x 32 + 32 + 8 = 136. The 64-bit type keeps later additions of list lengths from
    // wrapping.
    return std::uint64_t{regionCount} * kIltSlotSize + kTimestampSize + kCardHeaderSize;
}

VNFU_ILT_REGION DecodeRegion(const HX_UINT8* entry, HX_UINT32 index) {
    VNFU_ILT_REGION region;
    region.index = index;
    region.RegionType = LoadLe16(entry, offsetof(ILT_Region_t, RegionType));
    std::memcpy(region.componentVersion, entry + offsetof(ILT_Region_t, componentVersion), 3);
    // Low word first: offsetLow 0x5678 with offsetHigh 0x0001 gives 0x00015678. The cast comes
    // before the shift because a 16-bit value promotes to signed int, where moving a set bit 15 up
    // by 16 would overflow.
    region.offset = static_cast<HX_UINT32>(LoadLe16(entry, offsetof(ILT_Region_t, offsetLow))) |
                    (static_cast<HX_UINT32>(LoadLe16(entry, offsetof(ILT_Region_t, offsetHigh))) << 16);
    region.size = static_cast<HX_UINT32>(LoadLe16(entry, offsetof(ILT_Region_t, sizeLow))) |
                  (static_cast<HX_UINT32>(LoadLe16(entry, offsetof(ILT_Region_t, sizeHigh))) << 16);
    region.cardTypeMask = LoadLe16(entry, offsetof(ILT_Region_t, cardTypeMask));
    region.chipRevision = LoadLe16(entry, offsetof(ILT_Region_t, chipRevision));
    return region;
}

// Walks the card-type lists that lie inside the size; fn returns true to stop.
template <typename Fn>
void WalkCardLists(const HX_UINT8* table, HX_UINT32 size, Fn&& fn) {
    // Works on tables that have not been through vnfuILT_ValidateILTHeader: each block is tested
    // against size before it is read, and the walk ends quietly at the first one that does not
    // fit. fn may therefore see fewer lists than the table declares, or none.
    if (table == nullptr || size < kIltHeaderSize) return;
    HX_UINT32 regionCount = vnfuILT_RegionCount(table);
    std::uint64_t headerOffset = std::uint64_t{regionCount} * kIltSlotSize + kTimestampSize;
    if (headerOffset + kCardHeaderSize > size) return;
    HX_UINT16 lists = LoadLe16(table, headerOffset + offsetof(ILT_CardTypeHeader_t, numberOfCardType));
    std::uint64_t position = headerOffset + kCardHeaderSize;
    // Lists vary in length and carry no index, so each start is known only from the list before
    // it; one bad list ends the walk. With N = 3 the first list is at 136; if it holds 2 entries
    // they begin at 144 and the next list at 136 + 8 + 16 = 160.
    for (HX_UINT32 i = 0; i < lists; ++i) {
        if (position + kCardListSize > size) return;
        VNFU_ILT_CARD_LIST list;
        list.CardType = LoadLe16(table, position + offsetof(ILT_CardTypeList_t, CardType));
        list.noEntriesInList = LoadLe16(table, position + offsetof(ILT_CardTypeList_t, noEntriesInList));
        std::uint64_t next = position + kCardListSize + std::uint64_t{list.noEntriesInList} * kCardEntrySize;
        if (list.noEntriesInList > kIltMaxListEntries || next > size) return;
        // The narrowing loses nothing: the test above has shown that the list ends within size,
        // which is a 32-bit value.
        list.entriesOffset = static_cast<HX_UINT32>(position + kCardListSize);
        // fn also receives the declared number of lists, not the number walked so far, so a
        // callback can tell a single-list table from the first list.
        if (fn(list, lists)) return;
        position = next;
    }
}

// The first list (in order, default lists skipped when skipDefault) that has
// an entry matching the adapter.
HX_UINT16 CardTypeWalk(const HX_UINT8* table, HX_UINT32 size, HX_UINT32 deviceId, HX_UINT32 ssdid, HX_UINT32 ssvid,
                       bool skipDefaultUnlessSingle) {
    // Stays at 0xFFFF when no list matches. A card type of 0 is a real result, from a default
    // list, so callers compare with kIltNoCardType and not with zero.
    HX_UINT16 found = kIltNoCardType;
    WalkCardLists(table, size, [&](const VNFU_ILT_CARD_LIST& list, HX_UINT16 lists) {
        // A table whose only list is the default one is still searched; otherwise it could never
        // yield a card type. With two or more lists declared, those of type 0 are passed over.
        if (skipDefaultUnlessSingle && list.CardType == 0 && lists != 1) return false;
        for (HX_UINT32 i = 0; i < list.noEntriesInList; ++i) {
            if (ILT_CardTypeList_CompareSignature(vnfuILT_CardListEntry(table, list, i), deviceId, ssdid, ssvid)) {
                found = list.CardType;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool IdMatches(HX_UINT16 entryValue, HX_UINT32 adapterValue) {
    // The wildcard works from either side: an entry of 0xFFFF accepts any adapter, and an adapter
    // value of 0xFFFF is accepted by any entry.
    return entryValue == kIltAnyId || adapterValue == kIltAnyId || entryValue == adapterValue;
}

}  // namespace

// ---- Header fields ---------------------------------------------------------------

bool vnfuILT_SignatureOk(const HX_UINT8* table) {
    // Compares four raw bytes, since the signature field has no terminator. Either spelling is
    // accepted and both lead to the same layout.
    return std::memcmp(table, "VFIM", 4) == 0 || std::memcmp(table, "VILT", 4) == 0;
}

HX_UINT16 vnfuILT_TableVersion(const HX_UINT8* table) { return HeaderWord(table, offsetof(ILT_Header_t, tableVersion)); }
HX_UINT16 vnfuILT_TableLength(const HX_UINT8* table) { return HeaderWord(table, offsetof(ILT_Header_t, tableLength)); }
HX_UINT16 vnfuILT_TableCheckSum(const HX_UINT8* table) {
    return HeaderWord(table, offsetof(ILT_Header_t, tableCheckSum));
}
HX_UINT16 vnfuILT_RegionCount(const HX_UINT8* table) { return HeaderWord(table, offsetof(ILT_Header_t, regionCount)); }

void vnfuILT_ImageVersion(const HX_UINT8* table, HX_UINT8 version[3]) {
    std::memcpy(version, table + offsetof(ILT_Header_t, imageVersion), 3);
}

void vnfuILT_ImageVersionText(const HX_UINT8* table, char* text, std::size_t capacity) {
    if (text == nullptr || capacity == 0) return;
    HX_UINT8 v[3];
    vnfuILT_ImageVersion(table, v);
    // Two digits is a minimum width: 1, 2, 3 gives "01.02.03", while three bytes of 255 need 11
    // characters and the terminator. snprintf cuts the text to a smaller capacity and still
    // terminates it.
    std::snprintf(text, capacity, "%02d.%02d.%02d", v[0], v[1], v[2]);
}

// The timestamp takes the slot right after the last region entry. A count of 3 means the header
// plus two entries, which puts it at 96.
HX_UINT32 vnfuILT_TimestampOffset(const HX_UINT8* table) { return HX_UINT32{vnfuILT_RegionCount(table)} * kIltSlotSize; }
HX_UINT32 vnfuILT_CardTypeHeaderOffset(const HX_UINT8* table) {
    return (HX_UINT32{vnfuILT_RegionCount(table)} + 1) * kIltSlotSize;
}

// ---- Structure -------------------------------------------------------------------

bool vnfuILT_ValidateILTHeader(const HX_UINT8* table, HX_UINT32 size) {
    // The checks run in layout order because each one makes the next read possible: the header
    // must fit before the count is read, and the card-type header before the number of lists. The
    // smallest table that passes has N = 1 and no lists: 32 + 32 + 8 = 72 bytes.
    if (table == nullptr) return false;
    if (size < kIltHeaderSize) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuILT_ValidateILTHeader buffer is too small - no ILT_Header_t");
        return false;
    }
    // Held in 64 bits so that the size sums below cannot wrap.
    const std::uint64_t n = vnfuILT_RegionCount(table);
    // A count of 0 would put the timestamp block over the header and leave
    // "minus one" region entries; no table has it.
    if (n == 0 || n > kIltMaxRegionCount) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuILT_ValidateILTHeader invalid ILT Region count");
        return false;
    }
    if (size < n * kIltSlotSize) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuILT_ValidateILTHeader buffer is too small - missing ILT_Region_t");
        return false;
    }
    if (size < n * kIltSlotSize + kTimestampSize) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuILT_ValidateILTHeader buffer is too small - no ILT_Timestamp_t");
        return false;
    }
    if (size < n * kIltSlotSize + kTimestampSize + kCardHeaderSize) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuILT_ValidateILTHeader buffer is too small - no ILT_CardTypeHeader_t");
        return false;
    }
    const HX_UINT16 lists =
        LoadLe16(table, n * kIltSlotSize + kTimestampSize + offsetof(ILT_CardTypeHeader_t, numberOfCardType));
    std::uint64_t position = FirstListOffset(static_cast<HX_UINT32>(n));
    // Zero lists is structurally valid; such a table fails later, when no list names the adapter.
    for (HX_UINT32 i = 0; i < lists; ++i) {
        if (size < position + kCardListSize) {
            vnfuLog(VNFU_LOG_ERROR, "vnfuILT_ValidateILTHeader buffer is too small - no ILT_CardTypeList_t header");
            return false;
        }
        const HX_UINT16 entries = LoadLe16(table, position + offsetof(ILT_CardTypeList_t, noEntriesInList));
        if (entries > kIltMaxListEntries) {
            vnfuLog(VNFU_LOG_ERROR, "vnfuILT_ValidateILTHeader invalid ILT Region count");
            return false;
        }
        // position moves to the end of this list before the comparison, so a list that ends
        // exactly at size passes. The entry limit above bounds one step to 8 + 1024 x 8 = 8200
        // bytes.
        position += kCardListSize + std::uint64_t{entries} * kCardEntrySize;
        if (size < position) {
            vnfuLog(VNFU_LOG_ERROR, "vnfuILT_ValidateILTHeader buffer is too small - missing ILT_CardTypeList_Entry_t");
            return false;
        }
    }
    // The checksum covers tableLength bytes and the table is copied by that
    // length; a length past the file would read beyond it.
    const HX_UINT16 tableLength = vnfuILT_TableLength(table);
    if (tableLength > size) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuILT_ValidateILTHeader buffer is too small - tableLength=%u beyond %u bytes",
                tableLength, size);
        return false;
    }
    return true;
}

std::optional<VNFU_ILT_REGION> vnfuILT_Region_GetRegionByIndex(const HX_UINT8* table, HX_UINT32 size,
                                                               HX_UINT32 index) {
    if (table == nullptr || size < kIltHeaderSize) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuILT_Region_GetRegionByIndex: invalid index %d", static_cast<int>(index));
        return std::nullopt;
    }
    const std::uint64_t n = vnfuILT_RegionCount(table);
    // The + 1 steps over the header slot. It is done in 64 bits because index 0xFFFFFFFF would
    // otherwise wrap to offset 0 and point at the header.
    const std::uint64_t entryOffset = (std::uint64_t{index} + 1) * kIltSlotSize;
    // n < 2 has to be tested first: n is unsigned, and n - 2 would wrap to a huge limit for a
    // table without entries. With N = 3 the valid indexes are 0 and 1, at offsets 32 and 64.
    if (n < 2 || index > n - 2 || entryOffset + kIltSlotSize > size) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuILT_Region_GetRegionByIndex: invalid index %d", static_cast<int>(index));
        return std::nullopt;
    }
    return DecodeRegion(table + entryOffset, index);
}

std::vector<VNFU_ILT_REGION> vnfuILT_Regions(const HX_UINT8* table, HX_UINT32 size) {
    std::vector<VNFU_ILT_REGION> regions;
    if (table == nullptr || size < kIltHeaderSize) return regions;
    const HX_UINT32 n = vnfuILT_RegionCount(table);
    // Written as i + 1 < n rather than i < n - 1, so a count of 0 gives no entries instead of
    // wrapping.
    for (HX_UINT32 i = 0; i + 1 < n; ++i) {
        const std::uint64_t entryOffset = (std::uint64_t{i} + 1) * kIltSlotSize;
        // Offsets only grow, so once one entry is past the end the later ones are too. The caller
        // gets the entries that fit and no sign that the list was cut short.
        if (entryOffset + kIltSlotSize > size) break;
        regions.push_back(DecodeRegion(table + entryOffset, i));
    }
    return regions;
}

std::vector<VNFU_ILT_CARD_LIST> vnfuILT_CardLists(const HX_UINT8* table, HX_UINT32 size) {
    std::vector<VNFU_ILT_CARD_LIST> lists;
    WalkCardLists(table, size, [&](const VNFU_ILT_CARD_LIST& list, HX_UINT16) {
        lists.push_back(list);
        // Returning false keeps the walk going, so all lists it can reach are collected.
        return false;
    });
    return lists;
}

VNFU_ILT_CARD_ENTRY vnfuILT_CardListEntry(const HX_UINT8* table, const VNFU_ILT_CARD_LIST& list, HX_UINT32 i) {
    // There is no bounds check here. The walker has already shown that all of the list's entries
    // lie inside the table, so the list must come from this same table and i must be below
    // noEntriesInList.
    const HX_UINT8* entry = table + list.entriesOffset + std::size_t{i} * kCardEntrySize;
    VNFU_ILT_CARD_ENTRY value;
    value.vendorID = LoadLe16(entry, offsetof(ILT_CardTypeList_Entry_t, vendorID));
    value.deviceID = LoadLe16(entry, offsetof(ILT_CardTypeList_Entry_t, deviceID));
    value.ssvid = LoadLe16(entry, offsetof(ILT_CardTypeList_Entry_t, ssvid));
    value.ssdid = LoadLe16(entry, offsetof(ILT_CardTypeList_Entry_t, ssdid));
    return value;
}

// ---- Adapter match ---------------------------------------------------------------

bool ILT_CardTypeList_CompareSignature(const VNFU_ILT_CARD_ENTRY& entry, HX_UINT32 deviceId, HX_UINT32 ssdid,
                                       HX_UINT32 ssvid) {
    // Only these four families can match; a device of any other family is refused even if the
    // entry repeats its ID.
    static constexpr VnfuFamily kOrder[] = {VnfuFamily::Merlin, VnfuFamily::Harrier, VnfuFamily::Kestrel,
                                            VnfuFamily::Osprey};
    bool matched = false;
    for (VnfuFamily family : kOrder) {
        // Device IDs are compared by family, not by value: an entry for one device accepts its
        // relatives. The any-ID wildcard is applied to the subsystem IDs alone, so vendor must be
        // equal and the entry's device ID must belong to a family.
        if (vnfuFamilyOf(deviceId) != family || vnfuFamilyOf(entry.deviceID) != family) continue;
        if (entry.vendorID != kVnfuVendorId) continue;
        if (!IdMatches(entry.ssdid, ssdid) || !IdMatches(entry.ssvid, ssvid)) continue;
        vnfuLog(VNFU_LOG_INFO, "ILT_CardTypeList_CompareSignature: Matched %s card type", vnfuFamilyName(family));
        matched = true;
    }
    return matched;
}

bool SearchSignatureInDefaultCardList(const HX_UINT8* table, HX_UINT32 size, HX_UINT32 deviceId, HX_UINT32 ssdid,
                                      HX_UINT32 ssvid) {
    bool found = false;
    WalkCardLists(table, size, [&](const VNFU_ILT_CARD_LIST& list, HX_UINT16) {
        // Returning false here skips the list without ending the walk, so a default list is found
        // wherever it stands in the table.
        if (list.CardType != 0) return false;
        for (HX_UINT32 i = 0; i < list.noEntriesInList; ++i) {
            if (ILT_CardTypeList_CompareSignature(vnfuILT_CardListEntry(table, list, i), deviceId, ssdid, ssvid)) {
                found = true;
                return true;
            }
        }
        return false;
    });
    return found;
}

HX_UINT16 ILT_CardTypeList_GetMyCardTypeFromCardList(const HX_UINT8* table, HX_UINT32 size, HX_UINT32 deviceId,
                                                     HX_UINT32 ssdid, HX_UINT32 ssvid) {
    return CardTypeWalk(table, size, deviceId, ssdid, ssvid, true);
}

HX_UINT16 ILT_HarrierCardTypeList_GetMyCardTypeFromCardList(const HX_UINT8* table, HX_UINT32 size,
                                                            HX_UINT32 deviceId, HX_UINT32 ssdid, HX_UINT32 ssvid) {
    return CardTypeWalk(table, size, deviceId, ssdid, ssvid, false);
}

bool CardTypeCompare(HX_UINT16 regionCardTypeMask, HX_UINT16 cardType) {
    // Bit 15 goes first, so a mask of 0x8000 counts as 0 and matches everything. Otherwise one
    // shared bit is enough: mask 0x0006 accepts type 0x0002, and mask 0x0004 refuses it. Type 0
    // passes only with an empty mask.
    const HX_UINT16 mask = regionCardTypeMask & 0x7FFF;
    const HX_UINT16 type = cardType & 0x7FFF;
    if (mask == 0) return true;
    if ((mask & type) != 0) {
        vnfuLog(VNFU_LOG_INFO, "CardTypeCompare: %d vs %d passed", mask, type);
        return true;
    }
    vnfuLog(VNFU_LOG_INFO, "CardTypeCompare: %d vs %d failed", mask, type);
    return false;
}

bool vnfuILT_RegionIsForAdapter(const VNFU_ILT_REGION& region, HX_UINT32 chipRevision, HX_UINT16 cardType) {
    // An entry revision of 0 fits any chip. The revision is tested first, so entries for other
    // chips add no card-type trace.
    if (region.chipRevision != 0 && region.chipRevision != chipRevision) return false;
    return CardTypeCompare(region.cardTypeMask, cardType);
}

// ---- Validation ------------------------------------------------------------------

HX_UINT32 vnfuValidateILTImageHeader(HX_UINT32 deviceId, HX_UINT32 ssdid, HX_UINT32 ssvid, const HX_UINT8* image,
                                     HX_UINT32 size) {
    // The order sets which status the caller sees: size (5), signature (6), version (25),
    // structure (5), then the adapter match (5).
    if (image == nullptr || size < kIltHeaderSize) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuValidateILTImageHeader: Image buffer too small");
        return 5;
    }
    if (!vnfuILT_SignatureOk(image)) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuValidateILTImageHeader: ILT signature not match!");
        return 6;
    }
    vnfuLog(VNFU_LOG_INFO, "vnfuValidateILTImageHeader: ILT header size=%u", kIltHeaderSize);
    const HX_UINT16 version = vnfuILT_TableVersion(image);
    vnfuLog(VNFU_LOG_INFO, "vnfuValidateILTImageHeader: tableVersion=0x%hx", version);
    if (version != 1 && version != 2) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuValidateILTImageHeader: Unsupported ILT tableVersion=0x%hx", version);
        return 25;
    }
    // Must precede everything below: it proves that tableLength stays inside the buffer, on which
    // the checksum read depends.
    if (!vnfuILT_ValidateILTHeader(image, size)) return 5;

    const HX_UINT16 tableLength = vnfuILT_TableLength(image);
    vnfuLog(VNFU_LOG_INFO, "vnfuValidateILTImageHeader: tableLength=%u tableCheckSum=0x%x", tableLength,
            vnfuILT_TableCheckSum(image));
    for (const VNFU_ILT_REGION& region : vnfuILT_Regions(image, size)) {
        vnfuLog(VNFU_LOG_INFO, "vnfuValidateILTImageHeader: region[%u] RegionType=0x%x", region.index,
                region.RegionType);
    }
    // tableLength is in bytes and the sum takes 16-bit words, so 200 bytes are 100 words. The
    // stored checksum is among them, which is why a good table gives 0. A mismatch is traced and
    // does not change the result.
    const HX_UINT16 sum = HLPR_Sum16(image, tableLength / 2u);
    if (sum != 0) {
        vnfuLog(VNFU_LOG_WARNING, "vnfuValidateILTImageHeader: ILT Buffer Checksum is %u, instead of zero", sum);
    }
    for (const VNFU_ILT_CARD_LIST& list : vnfuILT_CardLists(image, size)) {
        vnfuLog(VNFU_LOG_INFO, "vnfuValidateILTImageHeader: CardType=0x%x noEntriesInList=%u", list.CardType,
                list.noEntriesInList);
    }

    // Starts as failure; only passing both searches below turns it into 0, and every path still
    // reaches the version trace.
    HX_UINT32 result = 5;
    if (!SearchSignatureInDefaultCardList(image, size, deviceId, ssdid, ssvid)) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuValidateILTImageHeader: No matching card type (Signature not OK)");
    } else {
        vnfuLog(VNFU_LOG_INFO, "vnfuValidateILTImageHeader: Signature OK");
        // The default list only admits the adapter; the card type comes from this second search,
        // which skips default lists when several are declared. In such a table the adapter must
        // therefore appear in a default list and in another one too. With a single default list
        // both searches use it, and type 0 is accepted.
        const HX_UINT16 cardType = ILT_CardTypeList_GetMyCardTypeFromCardList(image, size, deviceId, ssdid, ssvid);
        if (cardType == kIltNoCardType) {
            vnfuLog(VNFU_LOG_ERROR, "vnfuValidateILTImageHeader: No matching card type!");
        } else {
            vnfuLog(VNFU_LOG_INFO, "vnfuValidateILTImageHeader: Current card type=0x%x", cardType);
            result = 0;
        }
    }
    char text[16];
    vnfuILT_ImageVersionText(image, text, sizeof text);
    vnfuLog(VNFU_LOG_INFO, "Image version=%s", text);
    vnfuLog(VNFU_LOG_INFO, "vnfuValidateILTImageHeader: return %d", static_cast<int>(result));
    return result;
}

HX_UINT32 vnfuValidateILTChipVersion(HX_UINT32 chipRevision, const HX_UINT8* image, HX_UINT32 size) {
    if (image == nullptr || size < kIltHeaderSize) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuValidateILTChipVersion: Image buffer too small");
        return 5;
    }
    if (!vnfuILT_SignatureOk(image)) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuValidateILTChipVersion: ILT signature not match!");
        return 6;
    }
    // The entries are read only where the structure fits the buffer.
    if (!vnfuILT_ValidateILTHeader(image, size)) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuValidateILTChipVersion: Image buffer too small");
        return 5;
    }
    // Gathered over all entries before deciding, as the firmware entry and the entry that names
    // the revision need not be the same one.
    bool anySpecific = false;
    bool namesRevision = false;
    bool firmwareEntry = false;
    // The region type that counts as firmware depends on the chip revision: 0x74 for revision
    // 0x54, 0x97 for the rest.
    const HX_UINT16 firmwareType = chipRevision == 0x54 ? 0x74 : 0x97;
    for (const VNFU_ILT_REGION& region : vnfuILT_Regions(image, size)) {
        if (region.chipRevision != 0) anySpecific = true;
        if (region.chipRevision == chipRevision) namesRevision = true;
        // A chip revision of 0 never sets this flag, so it ends in status 26 whatever the image
        // holds.
        if (chipRevision != 0 && region.RegionType == firmwareType) firmwareEntry = true;
    }
    // For revision 0x54, a 0x74 entry in an image whose entries all have revision 0 passes. If
    // some entry names 0x60 and none names 0x54, the image is refused.
    if (firmwareEntry && (!anySpecific || namesRevision)) return 0;
    vnfuLog(VNFU_LOG_ERROR, "vnfuValidateILTChipVersion: chipRevision 0x%02x not found in image", chipRevision);
    return 26;
}

// ---- Components and the table copy -------------------------------------------------

bool vnfuILT_ComponentInImage(const VNFU_ILT_REGION& region, HX_UINT32 imageSize) {
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
    // and appear to fit. A component ending exactly at imageSize is inside.
    return std::uint64_t{region.offset} + region.size <= imageSize;
}

HX_INT32 vnfuGetSpecificImageComponentInBuffer(HX_UINT8* dest, HX_UINT32 destSize, const HX_UINT8* image,
                                               HX_UINT32 imageSize, const VNFU_ILT_REGION* region) {
    // Comes before the trace, which already reads the region's fields.
    if (region == nullptr || dest == nullptr || image == nullptr) return -1;
    vnfuLog(VNFU_LOG_INFO, "vnfuGetSpecificImageComponentInBuffer: RegionType=0x%x offset=0x%x length=0x%x",
            region->RegionType, region->offset, region->size);
    if (!vnfuILT_ComponentInImage(*region, imageSize) || region->size > destSize) {
        vnfuLog(VNFU_LOG_ERROR,
                "vnfuGetSpecificImageComponentInBuffer: component 0x%x at 0x%x+0x%x outside the image (0x%x) or "
                "destination (0x%x)",
                region->RegionType, region->offset, region->size, imageSize, destSize);
        return -1;
    }
    // A component of size 0 succeeds and leaves dest untouched.
    if (region->size != 0) std::memcpy(dest, image + region->offset, region->size);
    return 0;
}

bool vnfuLocalTime(VNFU_LOCAL_TIME* now) {
    if (now == nullptr) return false;
    // "Tue Dec 22 15:55:22 2026"
    char text[32] = {};
    HX_UINT32 milliseconds = 0;
    // The buffer is zeroed beforehand, so if no text is written the parse below fails and the
    // function returns false.
    OSD_LocalTimeText(text, &milliseconds);
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    unsigned day = 0, hour = 0, minute = 0, second = 0, year = 0;
    // text + 4 skips the weekday and its space. All six fields must convert; the seconds are read
    // only to get to the year. %3s fits month[4] with its terminator.
    if (std::sscanf(text + 4, "%3s %u %u:%u:%u %u", month, &day, &hour, &minute, &second, &year) != 6) return false;
    for (unsigned m = 0; m < 12; ++m) {
        if (std::strcmp(month, kMonths[m]) == 0) {
            // now is written only once the month name is recognised, so a failed call leaves it as
            // it was. For the sample text above, "Dec" is found at m = 11 and stored as month 12,
            // with day 22, 15:55 and year 2026.
            now->year = static_cast<HX_UINT16>(year);
            now->month = static_cast<HX_UINT8>(m + 1);
            now->day = static_cast<HX_UINT8>(day);
            now->hour = static_cast<HX_UINT8>(hour);
            now->minute = static_cast<HX_UINT8>(minute);
            return true;
        }
    }
    return false;
}

bool UdpateTimeStampAt(HX_UINT8* dest, HX_UINT32 destSize, const HX_UINT8* source, HX_UINT32 sourceSize,
                       const VNFU_LOCAL_TIME* now) {
    // The structural check also turns away a null source, so the getters below can read the
    // header.
    if (dest == nullptr || !vnfuILT_ValidateILTHeader(source, sourceSize)) return false;
    // Both values are taken before the copy, because dest may overlap source and the move may
    // overwrite the header.
    const HX_UINT32 tableLength = vnfuILT_TableLength(source);
    const HX_UINT32 stamp = vnfuILT_TimestampOffset(source);
    // Two tests, since the structural check does not tie tableLength to the end of the timestamp
    // block. With N = 3 the block is at 96, so dest needs 128 bytes even for a shorter
    // tableLength.
    if (tableLength > destSize || stamp + kTimestampSize > destSize) return false;

    // memmove rather than memcpy, so a table can be stamped in place with dest equal to source.
    std::memmove(dest, source, tableLength);
    // The old checksum is cleared so that it does not enter the new sum.
    StoreLe16(dest, offsetof(ILT_Header_t, tableCheckSum), 0);
    HX_UINT8* block = dest + stamp;
    // Without a time the date bytes keep what the copy brought from the source.
    if (now != nullptr) {
        block[offsetof(ILT_Timestamp_t, month)] = now->month;
        block[offsetof(ILT_Timestamp_t, day)] = now->day;
        StoreLe16(block, offsetof(ILT_Timestamp_t, year), now->year);
        block[offsetof(ILT_Timestamp_t, hour)] = now->hour;
        block[offsetof(ILT_Timestamp_t, minute)] = now->minute;
    }
    block[offsetof(ILT_Timestamp_t, byte12)] = 0;
    block[offsetof(ILT_Timestamp_t, byte13)] = 4;
    // Has to be the last write to the table: a byte changed within tableLength after this would
    // leave the checksum stale.
    StoreLe16(dest, offsetof(ILT_Header_t, tableCheckSum), HLPR_Sum16(dest, tableLength / 2u));
    // With no time available the trace shows zeros, not the date still held in the block.
    VNFU_LOCAL_TIME shown = now != nullptr ? *now : VNFU_LOCAL_TIME{};
    vnfuLog(VNFU_LOG_INFO, "UdpateTimeStamp: %02d/%02d/%04d %02d:%02d", shown.month, shown.day, shown.year,
            shown.hour, shown.minute);
    return true;
}

bool UdpateTimeStamp(HX_UINT8* dest, HX_UINT32 destSize, const HX_UINT8* source, HX_UINT32 sourceSize) {
    VNFU_LOCAL_TIME now;
    const bool haveTime = vnfuLocalTime(&now);
    // Failing to read the clock does not fail the copy; it only leaves the date as it was. The
    // result reports the copy alone.
    return UdpateTimeStampAt(dest, destSize, source, sourceSize, haveTime ? &now : nullptr);
}

// ---- Images without a table --------------------------------------------------------

bool vnfuValidateMBV(const HX_UINT8* image, HX_UINT32 size) {
    // The minimum size reaches past both fields read from this block: the signature ends at
    // 0xBFFC4 and the three version bytes end at 0xBFFC7. No further bounds check is needed for
    // either.
    if (image == nullptr || size < kMbvMinimumSize) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuValidateMBV: Image too small");
        return false;
    }
    if (std::memcmp(image + kMbvSignatureOffset, "VMBV", 4) != 0) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuValidateMBV: Invalid signature");
        return false;
    }
    return true;
}

bool vnfuGetMBVVersion(const HX_UINT8* image, HX_UINT32 size, HX_UINT8 version[3]) {
    // On failure version is left unwritten, so the caller must look at the result before using it.
    if (version == nullptr || !vnfuValidateMBV(image, size)) return false;
    std::memcpy(version, image + kMbvVersionOffset, 3);
    return true;
}

}  // namespace hxm
