// The VPD image format (PCI vital product data) as the library reads it: pure
// routines on byte buffers, shared by the VPD exports and the flash image
// library. None of them reads outside [buffer, buffer + length), whatever the
// bytes hold.
#pragma once

#include <cstddef>

#include "hxm/hxm.h"

namespace hxm {

inline constexpr HX_UINT8 kVpdIdStringTag = 0x82;  // large resource: identifier string
inline constexpr HX_UINT8 kVpdReadOnlyTag = 0x90;  // large resource: VPD-R
inline constexpr HX_UINT8 kVpdReadWriteTag = 0x91; // large resource: VPD-W
inline constexpr HX_UINT8 kVpdEndTag = 0x78;       // small resource: end

inline constexpr HX_UINT32 kVpdRegionSize = HX_VPD_V2_RAW_SIZE;  // the part of the region that is parsed
inline constexpr HX_UINT32 kVpdMaxEntries = HX_VPD_MAX_ENTRIES;
inline constexpr HX_UINT32 kVpdMaxIdLength = 1014;  // identifier string lengths above are refused
inline constexpr HX_UINT32 kVpdFieldMaxLength = 32; // keyword lookups take fields shorter than this
inline constexpr std::size_t kVpdVersionDigits = 6;  // compact package version "aabbcc"

// The 25 keywords that may carry an embedded package version ("FFV..."), in
// search order.
extern const char* const kVpdVendorKeywords[25];

// Blank: length 0, or every byte 0xFF, or every byte 0x00.
bool IsBlankVpd(const HX_UINT8* buffer, HX_UINT32 length);

// The RV checksum: 0, HX_STATUS_VPD_CORRUPTED (no end tag, no RV field, or its
// checksum byte outside the buffer) or HX_STATUS_VPD_BAD_CHECKSUM.
HX_UINT32 verifyVpdChecksum(const HX_UINT8* buffer, HX_UINT32 length);

// *position := offset of the last end tag byte (0 when there is none).
// 0, or HX_STATUS_VPD_CORRUPTED when there is none or an argument is null.
HX_UINT32 VerifyVpdEndTag(HX_UINT32 length, HX_UINT32* position, const HX_UINT8* buffer);

// Finds the keyword by a byte scan (the last field that matches wins; data
// bytes of other fields are scanned too) and copies its data bytes to out,
// at most outCapacity of them, not terminated; the rest of out up to its
// capacity is cleared on every match. *position := offset of the data.
// 0, or HX_STATUS_DRIVER_UNKNOWN_ERROR when there is no start or end tag or no
// usable field.
HX_UINT32 GetVpdFieldFromBuf(const HX_UINT8* buffer, HX_UINT32 length, const char* keyword, char* out,
                             std::size_t outCapacity, HX_UINT32* position);

// The English description of a keyword (first two characters compared).
const char* GetVpdTagDescription(const char* keyword);

// The first vendor keyword whose data begins with "FFV": its six version
// digits into out. 0 when found, else HX_STATUS_DRIVER_UNKNOWN_ERROR.
HX_UINT32 FindEmbeddedFlashPackageVersion(const HX_UINT8* buffer, HX_UINT32 length, char out[kVpdVersionDigits]);

// Appends an entry for the keyword when the record has none and the buffer
// holds the field (and the record has room).
void AddVpdEntryIfMissing(HX_VPD_INFO_V2* record, const HX_UINT8* buffer, HX_UINT32 length, const char* keyword);

// Parses a VPD region of kVpdRegionSize bytes into the record (cleared
// first). Returns the end tag test's status, or HX_STATUS_DRIVER_UNKNOWN_ERROR
// for an identifier string longer than kVpdMaxIdLength (record left cleared).
HX_UINT32 ParseVpdRegion(const HX_UINT8 (&region)[kVpdRegionSize], HX_VPD_INFO_V2* record);

}  // namespace hxm
