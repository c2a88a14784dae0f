// The firmware's CHAP entry, the conversions between it and the caller's
// entry, and the checks every written entry passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hxm/hxm.h"

namespace hxm {

#pragma pack(push, 1)
// The firmware form: the caller's 360 bytes, a word the firmware keeps for
// itself and the word that says whether the entry is in use.
struct FW_CHAP_ENTRY {
    CHAP_ENTRY Entry;
    HX_UINT16 Reserved168;  // carried, never set by the library
    HX_UINT16 Cookie;
};
#pragma pack(pop)
static_assert(sizeof(FW_CHAP_ENTRY) == 364);
static_assert(offsetof(FW_CHAP_ENTRY, Reserved168) == 0x168);
static_assert(offsetof(FW_CHAP_ENTRY, Cookie) == 0x16A);

inline constexpr std::size_t kFwChapEntrySize = sizeof(FW_CHAP_ENTRY);
inline constexpr std::size_t kChapCookieOffset = offsetof(FW_CHAP_ENTRY, Cookie);
inline constexpr HX_UINT16 CHAP_VALID_COOKIE = 0x4092;
inline constexpr HX_UINT16 CHAP_EMPTY_MARK = 0xFFEE;

// Entries move in chunks of 32 (11648 bytes).
inline constexpr HX_UINT32 kChapChunkEntries = 32;
inline constexpr HX_UINT32 kChapChunkBytes = kChapChunkEntries * kFwChapEntrySize;
static_assert(kChapChunkBytes == 11648);

// featureMask2 bits of the CHAP reads and writes.
inline constexpr HX_UINT32 kChapMaskFullRead = 0x10;       // Mod read: no early stop
inline constexpr HX_UINT32 kChapMaskNoSleep = 0x40;        // no pause between chunks
inline constexpr HX_UINT32 kChapMaskDataTypeAccess = 0x80;  // data type transfers on later series too
inline constexpr HX_UINT32 kChapChunkPauseMs = 100;

// Options of multi-part writes.
inline constexpr HX_UINT32 kChapWriteFirst = 1;
inline constexpr HX_UINT32 kChapWriteMiddle = 0;
inline constexpr HX_UINT32 kChapWriteLast = 2;

// The firmware entry at position i of a table of firmware entries.
inline std::uint8_t* FwChapAt(std::uint8_t* table, std::size_t i) { return table + i * kFwChapEntrySize; }
inline const std::uint8_t* FwChapAt(const std::uint8_t* table, std::size_t i) {
    return table + i * kFwChapEntrySize;
}
bool ChapInUse(const std::uint8_t* fwEntry);
HX_UINT16 ChapCookie(const std::uint8_t* fwEntry);

// Converts a caller entry into the firmware form at fwEntry (364 bytes):
// marked in use when its name is not empty, else with the empty mark. With
// firstPositionRule, an entry whose first secret byte is not zero is marked
// in use even without a name (position 0 of the table and entry writes).
void vnutil_hxmToIntCHAPConversion(const CHAP_ENTRY& entry, std::uint8_t* fwEntry, bool firstPositionRule);
// The caller's 360 bytes of a firmware entry.
void ChapFromFirmware(const std::uint8_t* fwEntry, CHAP_ENTRY* entry);
// The name's length, never looking past its field.
std::size_t ChapNameLength(const CHAP_ENTRY& entry);
// The name as text for a trace line (at most the field).
struct ChapNameText {
    char text[HX_CHAP_NAME_SIZE + 1];
};
ChapNameText ChapName(const std::uint8_t* fwEntry);

// The checks of one written entry; 0, or HX_STATUS_INVALID_PARAMETER after
// the operation's trace line ("<op>: Invalid CHAPSECRET len! %x" ...).
HX_UINT32 CheckChapEntry(HX_UINT32 handle, const char* operation, const CHAP_ENTRY& entry);

// Clears memory that held secrets, in a way the compiler keeps.
void WipeSecrets(void* data, std::size_t length);

}  // namespace hxm
