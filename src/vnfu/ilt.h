// The image layout table at the start of a flash image file: its header, the
// region entries that name each component of the file, the timestamp block,
// the card-type lists that name the adapters the file is for, and the checks
// of a file against an adapter.
//
// Every routine takes the table as (bytes, size) and reads nothing outside
// them, whatever the table says: counts, lengths and offsets are checked
// against the size before use.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "hxm/hxm.h"

namespace hxm {

#pragma pack(push, 1)
struct ILT_Header_t {
    char signature[4];          // "VFIM" or "VILT"
    HX_UINT16 tableVersion;     // 1 or 2
    HX_UINT16 tableLength;      // bytes covered by the checksum
    HX_UINT16 tableCheckSum;    // makes the table's 16-bit words sum to 0
    HX_UINT16 regionCount;      // 32-byte slots of header and region entries
    HX_UINT8 reserved12;
    HX_UINT8 imageVersion[3];   // major, minor, subminor
    HX_UINT8 reserved16[16];
};

struct ILT_Region_t {
    HX_UINT16 RegionType;
    HX_UINT8 reserved2;
    HX_UINT8 componentVersion[3];
    HX_UINT16 offsetLow;   // offset and size: two 16-bit words each, low word first
    HX_UINT16 offsetHigh;
    HX_UINT16 sizeLow;
    HX_UINT16 sizeHigh;
    HX_UINT16 cardTypeMask;
    HX_UINT16 chipRevision;
    HX_UINT8 reserved18[14];
};

struct ILT_Timestamp_t {
    HX_UINT8 reserved0[6];
    HX_UINT16 year;
    HX_UINT8 month;
    HX_UINT8 day;
    HX_UINT8 hour;
    HX_UINT8 minute;
    HX_UINT8 byte12;  // written as 0
    HX_UINT8 byte13;  // written as 4
    HX_UINT8 reserved14[18];
};

struct ILT_CardTypeHeader_t {
    HX_UINT16 numberOfCardType;
    HX_UINT8 reserved2[6];
};

struct ILT_CardTypeList_t {
    HX_UINT16 CardType;  // 0: the default list
    HX_UINT16 noEntriesInList;
    HX_UINT8 reserved4[4];
};

struct ILT_CardTypeList_Entry_t {
    HX_UINT16 vendorID;
    HX_UINT16 deviceID;
    HX_UINT16 ssvid;  // 0xFFFF matches any
    HX_UINT16 ssdid;  // 0xFFFF matches any
};
#pragma pack(pop)

static_assert(sizeof(ILT_Header_t) == 32);
static_assert(offsetof(ILT_Header_t, tableVersion) == 4);
static_assert(offsetof(ILT_Header_t, tableLength) == 6);
static_assert(offsetof(ILT_Header_t, tableCheckSum) == 8);
static_assert(offsetof(ILT_Header_t, regionCount) == 10);
static_assert(offsetof(ILT_Header_t, imageVersion) == 13);
static_assert(sizeof(ILT_Region_t) == 32);
static_assert(offsetof(ILT_Region_t, componentVersion) == 3);
static_assert(offsetof(ILT_Region_t, offsetLow) == 6);
static_assert(offsetof(ILT_Region_t, sizeLow) == 10);
static_assert(offsetof(ILT_Region_t, cardTypeMask) == 14);
static_assert(offsetof(ILT_Region_t, chipRevision) == 16);
static_assert(sizeof(ILT_Timestamp_t) == 32);
static_assert(offsetof(ILT_Timestamp_t, year) == 6);
static_assert(offsetof(ILT_Timestamp_t, month) == 8);
static_assert(offsetof(ILT_Timestamp_t, minute) == 11);
static_assert(offsetof(ILT_Timestamp_t, byte13) == 13);
static_assert(sizeof(ILT_CardTypeHeader_t) == 8);
static_assert(sizeof(ILT_CardTypeList_t) == 8);
static_assert(offsetof(ILT_CardTypeList_t, noEntriesInList) == 2);
static_assert(sizeof(ILT_CardTypeList_Entry_t) == 8);
static_assert(offsetof(ILT_CardTypeList_Entry_t, ssvid) == 4);
static_assert(offsetof(ILT_CardTypeList_Entry_t, ssdid) == 6);

inline constexpr HX_UINT32 kIltHeaderSize = sizeof(ILT_Header_t);
inline constexpr HX_UINT32 kIltSlotSize = 32;
inline constexpr HX_UINT32 kIltMaxRegionCount = 256;
inline constexpr HX_UINT32 kIltMaxListEntries = 1024;
inline constexpr HX_UINT16 kIltAnyId = 0xFFFF;
inline constexpr HX_UINT16 kIltNoCardType = 0xFFFF;

// The multi-boot version block of images without a layout table.
inline constexpr HX_UINT32 kMbvSignatureOffset = 0xBFFC0;
inline constexpr HX_UINT32 kMbvVersionOffset = 0xBFFC4;
inline constexpr HX_UINT32 kMbvMinimumSize = 0xC0002;

// One region entry, decoded.
struct VNFU_ILT_REGION {
    HX_UINT32 index = 0;  // entry i lies at (i + 1) x 32
    HX_UINT16 RegionType = 0;
    HX_UINT8 componentVersion[3] = {0, 0, 0};
    HX_UINT32 offset = 0;
    HX_UINT32 size = 0;
    HX_UINT16 cardTypeMask = 0;
    HX_UINT16 chipRevision = 0;
};

// One card-type list: its header values and where its entries begin.
struct VNFU_ILT_CARD_LIST {
    HX_UINT16 CardType = 0;
    HX_UINT16 noEntriesInList = 0;
    HX_UINT32 entriesOffset = 0;  // from the start of the table
};

struct VNFU_ILT_CARD_ENTRY {
    HX_UINT16 vendorID = 0;
    HX_UINT16 deviceID = 0;
    HX_UINT16 ssvid = 0;
    HX_UINT16 ssdid = 0;
};

// The local time written into a timestamp block.
struct VNFU_LOCAL_TIME {
    HX_UINT16 year = 0;
    HX_UINT8 month = 0;  // 1-12
    HX_UINT8 day = 0;
    HX_UINT8 hour = 0;
    HX_UINT8 minute = 0;
};

// ---- Header fields (the caller has at least kIltHeaderSize bytes) -------------

bool vnfuILT_SignatureOk(const HX_UINT8* table);
HX_UINT16 vnfuILT_TableVersion(const HX_UINT8* table);
HX_UINT16 vnfuILT_TableLength(const HX_UINT8* table);
HX_UINT16 vnfuILT_TableCheckSum(const HX_UINT8* table);
HX_UINT16 vnfuILT_RegionCount(const HX_UINT8* table);
void vnfuILT_ImageVersion(const HX_UINT8* table, HX_UINT8 version[3]);
// "%02d.%02d.%02d" of the image version; text holds at least 16 bytes.
void vnfuILT_ImageVersionText(const HX_UINT8* table, char* text, std::size_t capacity);
// Where the timestamp block and the card-type header lie: N x 32 and (N+1) x 32.
HX_UINT32 vnfuILT_TimestampOffset(const HX_UINT8* table);
HX_UINT32 vnfuILT_CardTypeHeaderOffset(const HX_UINT8* table);

// ---- Structure ---------------------------------------------------------------

// True when header, region entries, timestamp block, card-type header and every
// card-type list with its entries lie inside the size bytes, the region count
// is 1 to 256, no list has more than 1024 entries and tableLength does not
// reach past the size. Each failure is traced.
bool vnfuILT_ValidateILTHeader(const HX_UINT8* table, HX_UINT32 size);

// Region entry `index` (0 to N-2), or none (traced) when the index is outside
// the table or the entry outside the size.
std::optional<VNFU_ILT_REGION> vnfuILT_Region_GetRegionByIndex(const HX_UINT8* table, HX_UINT32 size,
                                                               HX_UINT32 index);
// Every region entry that lies inside the size, in table order.
std::vector<VNFU_ILT_REGION> vnfuILT_Regions(const HX_UINT8* table, HX_UINT32 size);

// The card-type lists in table order, as far as they lie inside the size.
std::vector<VNFU_ILT_CARD_LIST> vnfuILT_CardLists(const HX_UINT8* table, HX_UINT32 size);
// Entry i of a list returned by vnfuILT_CardLists (i below noEntriesInList).
VNFU_ILT_CARD_ENTRY vnfuILT_CardListEntry(const HX_UINT8* table, const VNFU_ILT_CARD_LIST& list, HX_UINT32 i);

// ---- Adapter match -------------------------------------------------------------

// The entry's device ID is in the adapter's family, its vendor is the maker's
// and its subsystem IDs equal the adapter's or either side is 0xFFFF.
bool ILT_CardTypeList_CompareSignature(const VNFU_ILT_CARD_ENTRY& entry, HX_UINT32 deviceId, HX_UINT32 ssdid,
                                       HX_UINT32 ssvid);
bool SearchSignatureInDefaultCardList(const HX_UINT8* table, HX_UINT32 size, HX_UINT32 deviceId, HX_UINT32 ssdid,
                                      HX_UINT32 ssvid);
// The card type of the first list that lists the adapter, skipping default
// lists unless the table has exactly one list; 0xFFFF when none does.
HX_UINT16 ILT_CardTypeList_GetMyCardTypeFromCardList(const HX_UINT8* table, HX_UINT32 size, HX_UINT32 deviceId,
                                                     HX_UINT32 ssdid, HX_UINT32 ssvid);
// The same walk without skipping the default lists.
HX_UINT16 ILT_HarrierCardTypeList_GetMyCardTypeFromCardList(const HX_UINT8* table, HX_UINT32 size,
                                                            HX_UINT32 deviceId, HX_UINT32 ssdid, HX_UINT32 ssvid);
// Bit 15 ignored on both sides; a mask of 0 matches every card type.
bool CardTypeCompare(HX_UINT16 regionCardTypeMask, HX_UINT16 cardType);
// The entry is meant for an adapter of this chip revision and card type.
bool vnfuILT_RegionIsForAdapter(const VNFU_ILT_REGION& region, HX_UINT32 chipRevision, HX_UINT16 cardType);

// ---- Validation ----------------------------------------------------------------

// Library status 0, 5 (too small, structure does not fit, no matching card
// type), 6 (signature) or 25 (table version). A wrong table checksum is
// traced only.
HX_UINT32 vnfuValidateILTImageHeader(HX_UINT32 deviceId, HX_UINT32 ssdid, HX_UINT32 ssvid, const HX_UINT8* image,
                                     HX_UINT32 size);
// Library status 0, 5, 6 or 26: the image holds the firmware entry for the
// chip revision, and names that revision or no revision at all.
HX_UINT32 vnfuValidateILTChipVersion(HX_UINT32 chipRevision, const HX_UINT8* image, HX_UINT32 size);

// ---- Components and the table copy ---------------------------------------------

// Copies the entry's component into dest: 0, or -1 when the entry is missing
// or the component does not lie inside the image or fit the destination.
HX_INT32 vnfuGetSpecificImageComponentInBuffer(HX_UINT8* dest, HX_UINT32 destSize, const HX_UINT8* image,
                                               HX_UINT32 imageSize, const VNFU_ILT_REGION* region);
// True when offset + size of the entry lies inside imageSize (no overflow).
bool vnfuILT_ComponentInImage(const VNFU_ILT_REGION& region, HX_UINT32 imageSize);

// Copies tableLength bytes of the source table to dest, writes the local time
// into the copy's timestamp block (bytes 12 and 13 := 0 and 4) and restores
// its checksum. False, with dest unchanged, when the source does not pass the
// structural check or dest cannot hold the table and its timestamp block.
bool UdpateTimeStamp(HX_UINT8* dest, HX_UINT32 destSize, const HX_UINT8* source, HX_UINT32 sourceSize);
// The same with a given time (nullptr: time not available; only bytes 12 and
// 13 of the block are written).
bool UdpateTimeStampAt(HX_UINT8* dest, HX_UINT32 destSize, const HX_UINT8* source, HX_UINT32 sourceSize,
                       const VNFU_LOCAL_TIME* now);
// The local time through the OS layer; false when it cannot be read.
bool vnfuLocalTime(VNFU_LOCAL_TIME* now);

// ---- Images without a table ----------------------------------------------------

// "VMBV" at 0xBFFC0 of an image of at least 0xC0002 bytes.
bool vnfuValidateMBV(const HX_UINT8* image, HX_UINT32 size);
// The block's major, minor and subminor; false without the block.
bool vnfuGetMBVVersion(const HX_UINT8* image, HX_UINT32 size, HX_UINT8 version[3]);

}  // namespace hxm
