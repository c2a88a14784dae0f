// The VPD image format: keyword search, end tag and checksum tests, keyword
// descriptions and the parse of a VPD region into keyword entries.
//
// Everything here reads adapter flash, which may hold anything: every index
// is checked against the buffer length before it is read.
#include "firmware/vpd_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "ground/le.h"
#include "ground/trace.h"

namespace hxm {

namespace {

// Trace lines of these routines name the device of the export that runs them.
constexpr HX_UINT32 kCurrentDevice = HX_STATUS_INVALID_HANDLE;

// Longest identifier string copied from the region, before the cut to the
// entry's Data field.
constexpr std::size_t kMaxIdCopy = 255;
// Parse bounds of the read-only section walk.
constexpr std::size_t kWalkLastField = 1021;
constexpr std::size_t kWalkMaxCopy = 255;
constexpr HX_UINT32 kWalkKeptEntries = kVpdMaxEntries - 1;

struct TagDescription {
    const char* keyword;
    const char* text;
};

// First two characters compared, first match wins.
constexpr TagDescription kTagDescriptions[] = {
    {"PN", "Part Number"},
    {"00", "Description"},
    {"CC", "Custom Card Identification"},
    {"EC", "Engineering Date Code"},
    {"SN", "Serial Number"},
    {"V0", "Misc. Information"},
    {"V2", "Manufacturing Date Code"},
    {"MN", "Manufacturing Id"},
    {"RV", "Checksum & Reserved"},
    {"V1", "EFI Driver Version"},
    {"V3", "Firmware Version"},
    {"V4", "BIOS Version"},
    {"V5", "FCode Version"},
    {"YA", "Asset Tag"},
    {"RW", "Remaining RW Data"},
    {"RM", "Flash Image Version"},
    {"FF", "Flash Image Version"},
    {"V9", "Flash Image Version"},
    {"FN", "FRU Number"},
    {"FC", "FC Code"},
};
constexpr const char* kUnknownTag = "UNKNOWN";

// Keywords looked up after the walk, for fields the walk did not reach.
constexpr const char* kSupplementKeywords[] = {"PN", "EC", "MN", "RM", "V2", "V0", "CC", "SN", "V1",
                                               "V3", "V4", "V5", "V9", "YA", "RW", "FN", "FC"};

constexpr char kFlashVersionPrefix[] = "FFV";
constexpr std::size_t kFlashVersionPrefixLength = 3;
// Data positions of the digits in "FFVaa.bb.cc".
constexpr std::size_t kVersionDigitPositions[kVpdVersionDigits] = {3, 4, 6, 7, 9, 10};

bool ContainsByte(const HX_UINT8* buffer, HX_UINT32 length, HX_UINT8 value) {
    return buffer != nullptr && std::memchr(buffer, value, length) != nullptr;
}

// The six version digits of "FFVaa.bb.cc" text held in data (at least
// dataSize bytes, zero where the text ends).
void TakeVersionDigits(const char* data, std::size_t dataSize, char out[kVpdVersionDigits]) {
    for (std::size_t i = 0; i < kVpdVersionDigits; ++i) {
        const std::size_t at = kVersionDigitPositions[i];
        out[i] = at < dataSize ? data[at] : '\0';
    }
}

bool StartsWithFlashVersion(const char* data) {
    return std::strncmp(data, kFlashVersionPrefix, kFlashVersionPrefixLength) == 0;
}

// Text into an entry field: at most the field less one character, ending
// early at a zero byte, terminated.
template <std::size_t N>
void SetField(char (&field)[N], const void* bytes, std::size_t count) {
    std::memset(field, 0, N);
    const auto* p = static_cast<const char*>(bytes);
    std::size_t n = 0;
    while (n < count && n < N - 1 && p[n] != '\0') ++n;
    std::memcpy(field, p, n);
}

void FillEntry(HX_VPD_ENTRY& entry, const char tag[2], const void* data, std::size_t dataLength,
               const char* description) {
    std::memset(&entry, 0, sizeof entry);
    entry.Tag[0] = tag[0];
    entry.Tag[1] = tag[1];
    SetField(entry.Data, data, dataLength);
    SetField(entry.Description, description, std::strlen(description));
}

HX_UINT32 EntryCount(const HX_VPD_INFO_V2& record) { return std::min(record.NumEntries, kVpdMaxEntries); }

bool HasTag(const HX_VPD_INFO_V2& record, const char* keyword) {
    const HX_UINT32 count = EntryCount(record);
    for (HX_UINT32 i = 0; i < count; ++i) {
        if (std::strncmp(record.Entries[i].Tag, keyword, sizeof record.Entries[i].Tag) == 0) return true;
    }
    return false;
}

// When no "RM" entry exists, one is made from the first walked entry of a
// V keyword whose data holds "FFVaa.bb.cc".
void SynthesiseFlashVersion(HX_VPD_INFO_V2& record, HX_UINT32 walkedEntries) {
    if (HasTag(record, "RM")) return;
    for (HX_UINT32 i = 0; i < walkedEntries; ++i) {
        const HX_VPD_ENTRY& entry = record.Entries[i];
        if (entry.Tag[0] != 'V' || !StartsWithFlashVersion(entry.Data)) continue;
        if (record.NumEntries >= kVpdMaxEntries) return;
        char digits[kVpdVersionDigits];
        TakeVersionDigits(entry.Data, sizeof entry.Data, digits);
        FillEntry(record.Entries[record.NumEntries], "RM", digits, sizeof digits, "Flash Image Version");
        ++record.NumEntries;
        return;
    }
}

}  // namespace

const char* const kVpdVendorKeywords[25] = {"VV", "VA", "VB", "VC", "VD", "VE", "VF", "VG", "VH",
                                            "VI", "VJ", "VK", "VL", "VM", "VN", "VO", "VP", "VQ",
                                            "VR", "VS", "VT", "VU", "VX", "VY", "VZ"};

bool IsBlankVpd(const HX_UINT8* buffer, HX_UINT32 length) {
    if (length == 0 || buffer == nullptr) return true;
    const HX_UINT8 first = buffer[0];
    if (first != 0xFF && first != 0x00) return false;
    return std::all_of(buffer, buffer + length, [first](HX_UINT8 b) { return b == first; });
}

HX_UINT32 verifyVpdChecksum(const HX_UINT8* buffer, HX_UINT32 length) {
    if (!ContainsByte(buffer, length, kVpdEndTag)) return HX_STATUS_VPD_CORRUPTED;
    for (HX_UINT32 i = 0; i + 1 < length; ++i) {
        if (buffer[i] != 'R' || buffer[i + 1] != 'V') continue;
        // The checksum is the first data byte, after the keyword and its length byte.
        const std::size_t checksumAt = static_cast<std::size_t>(i) + 3;
        if (checksumAt >= length) return HX_STATUS_VPD_CORRUPTED;
        HX_UINT8 sum = 0;
        for (std::size_t k = 0; k <= checksumAt; ++k) sum = static_cast<HX_UINT8>(sum + buffer[k]);
        return sum == 0 ? 0 : HX_STATUS_VPD_BAD_CHECKSUM;
    }
    return HX_STATUS_VPD_CORRUPTED;
}

HX_UINT32 VerifyVpdEndTag(HX_UINT32 length, HX_UINT32* position, const HX_UINT8* buffer) {
    if (position == nullptr) return HX_STATUS_VPD_CORRUPTED;
    *position = 0;
    if (buffer == nullptr) return HX_STATUS_VPD_CORRUPTED;
    for (HX_UINT32 i = length; i > 0; --i) {
        if (buffer[i - 1] == kVpdEndTag) {
            *position = i - 1;
            return 0;
        }
    }
    return HX_STATUS_VPD_CORRUPTED;
}

HX_UINT32 GetVpdFieldFromBuf(const HX_UINT8* buffer, HX_UINT32 length, const char* keyword, char* out,
                             std::size_t outCapacity, HX_UINT32* position) {
    if (position != nullptr) *position = 0;
    char tag[3] = {};
    if (keyword != nullptr) {
        tag[0] = keyword[0];
        if (tag[0] != '\0') tag[1] = keyword[1];
    }
    if (!ContainsByte(buffer, length, kVpdIdStringTag)) {
        HXTRACE(kCurrentDevice, HX_TRACE_WARNING, "GetVpdFieldFromBuf: No start tag found\n");
        return HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }
    if (!ContainsByte(buffer, length, kVpdEndTag)) {
        HXTRACE(kCurrentDevice, HX_TRACE_WARNING, "GetVpdFieldFromBuf: No end tag found\n");
        return HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }

    bool found = false;
    std::size_t i = 0;
    while (i + 1 < length) {
        if (buffer[i] != static_cast<HX_UINT8>(tag[0]) || buffer[i + 1] != static_cast<HX_UINT8>(tag[1])) {
            ++i;
            continue;
        }
        if (i + 2 >= length) break;  // the keyword ends the buffer: no length byte
        const std::size_t fieldLength = buffer[i + 2];
        const std::size_t dataAt = i + 3;
        // A field must be short and lie wholly inside the buffer.
        if (fieldLength >= kVpdFieldMaxLength || fieldLength > length - dataAt) {
            HXTRACE(kCurrentDevice, HX_TRACE_INFO,
                    "** GetVpdFieldFromBuf Matched Tag, but length too long- Tag:%s, Length:0x%x\n", tag,
                    static_cast<unsigned>(fieldLength));
            ++i;
            continue;
        }
        if (out != nullptr && outCapacity > 0) {
            std::memset(out, 0, outCapacity);
            std::memcpy(out, buffer + dataAt, std::min(fieldLength, outCapacity));
        }
        if (position != nullptr) *position = static_cast<HX_UINT32>(dataAt);
        found = true;
        char value[kVpdFieldMaxLength] = {};
        std::memcpy(value, buffer + dataAt, fieldLength);
        HXTRACE(kCurrentDevice, HX_TRACE_INFO, "** GetVpdFieldFromBuf- TagField:%s, Value:%s\n", tag, value);
        i = dataAt;
    }
    if (!found) {
        HXTRACE(kCurrentDevice, HX_TRACE_WARNING, "GetVpdFieldFromBuf: Unable to Find VPD data! Field:%s\n", tag);
        return HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }
    return 0;
}

const char* GetVpdTagDescription(const char* keyword) {
    if (keyword == nullptr || keyword[0] == '\0') return kUnknownTag;
    for (const TagDescription& d : kTagDescriptions) {
        if (keyword[0] == d.keyword[0] && keyword[1] == d.keyword[1]) return d.text;
    }
    return kUnknownTag;
}

HX_UINT32 FindEmbeddedFlashPackageVersion(const HX_UINT8* buffer, HX_UINT32 length, char out[kVpdVersionDigits]) {
    for (std::size_t k = 0; k < std::size(kVpdVendorKeywords); ++k) {
        char data[kVpdFieldMaxLength + 1] = {};
        HX_UINT32 position = 0;
        if (GetVpdFieldFromBuf(buffer, length, kVpdVendorKeywords[k], data, kVpdFieldMaxLength, &position) != 0) {
            continue;
        }
        if (!StartsWithFlashVersion(data)) continue;
        TakeVersionDigits(data, sizeof data, out);
        HXTRACE(kCurrentDevice, HX_TRACE_INFO,
                "**Embedded Flash Package Version Found ThisOuterTag=%s, BeforeStr=%s, TrimStr=%.6s, "
                "VPDOffSet=0x%x, fieldIdx=%d\n",
                kVpdVendorKeywords[k], data, out, position, static_cast<int>(k));
        return 0;
    }
    HXTRACE(kCurrentDevice, HX_TRACE_INFO, "Did NOT Find Embedded Flash Package Version\n");
    return HX_STATUS_DRIVER_UNKNOWN_ERROR;
}

void AddVpdEntryIfMissing(HX_VPD_INFO_V2* record, const HX_UINT8* buffer, HX_UINT32 length, const char* keyword) {
    if (record == nullptr || keyword == nullptr || HasTag(*record, keyword)) return;
    char data[kVpdFieldMaxLength + 1] = {};
    HX_UINT32 position = 0;
    if (GetVpdFieldFromBuf(buffer, length, keyword, data, kVpdFieldMaxLength, &position) != 0) return;
    if (record->NumEntries >= kVpdMaxEntries) return;
    HX_VPD_ENTRY& entry = record->Entries[record->NumEntries];
    const char tag[2] = {keyword[0], keyword[0] != '\0' ? keyword[1] : '\0'};
    FillEntry(entry, tag, data, sizeof data, GetVpdTagDescription(keyword));
    ++record->NumEntries;
    HXTRACE(kCurrentDevice, HX_TRACE_INFO, "** Added Entry: Tag=%s; Field=%s\n", entry.Tag, entry.Data);
}

HX_UINT32 ParseVpdRegion(const HX_UINT8 (&region)[kVpdRegionSize], HX_VPD_INFO_V2* record) {
    if (record == nullptr) return HX_STATUS_INVALID_PARAMETER;
    HX_UINT32 endTag = 0;
    const HX_UINT32 endTagStatus = VerifyVpdEndTag(kVpdRegionSize, &endTag, region);
    std::memset(record, 0, sizeof *record);

    // Identifier string: tag byte at 0 (not tested), length at 1, text at 3.
    const std::size_t idLength = LoadLe16(region, 1);
    if (idLength > kVpdMaxIdLength) {
        HXTRACE(kCurrentDevice, HX_TRACE_ERROR,
                "HXGetVPDInfoV2() - Error NON-VALID VPD Data: fieldLen=0x%x, rc=0x%x \n",
                static_cast<unsigned>(idLength), HX_STATUS_DRIVER_UNKNOWN_ERROR);
        return HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }
    FillEntry(record->Entries[0], "00", region + 3, std::min(idLength, kMaxIdCopy), GetVpdTagDescription("00"));
    HX_UINT32 count = 1;

    // Read-only section: header at idLength + 3, its length at + 1, fields
    // from idLength + 6. idLength <= 1014 keeps all three inside the region.
    const std::size_t sectionLength = LoadLe16(region, idLength + 4);
    const std::size_t sectionEnd = idLength + 6 + sectionLength;
    const std::size_t walkLimit = static_cast<std::size_t>(endTag) + idLength + 6;
    std::size_t p = idLength + 6;
    const bool walked = p < sectionEnd;
    while (p < sectionEnd) {
        if (p >= walkLimit || p >= kWalkLastField || count >= kVpdMaxEntries) break;
        // p <= 1020: keyword and length byte lie at p .. p + 2 <= 1022.
        const char keyword[2] = {static_cast<char>(region[p]), static_cast<char>(region[p + 1])};
        const std::size_t fieldLength = region[p + 2];
        const std::size_t dataAt = p + 3;
        std::size_t copy = std::min(fieldLength, kVpdRegionSize - 1 - dataAt);
        copy = std::min(copy, kWalkMaxCopy);
        if (dataAt > kVpdRegionSize - copy) break;
        char data[kWalkMaxCopy + 1] = {};
        std::memcpy(data, region + dataAt, copy);
        p = dataAt + copy;
        const char tagText[3] = {keyword[0], keyword[1], '\0'};
        FillEntry(record->Entries[count], keyword, data, sizeof data, GetVpdTagDescription(tagText));
        ++count;
    }
    const HX_UINT32 walkedEntries = count;
    // A walk that filled every slot keeps one fewer.
    if (walked) count = std::min(count, kWalkKeptEntries);
    record->NumEntries = count;

    // Fields the walk did not reach (the read/write section among them).
    for (const char* keyword : kSupplementKeywords) AddVpdEntryIfMissing(record, region, kVpdRegionSize, keyword);
    for (const char* keyword : kVpdVendorKeywords) AddVpdEntryIfMissing(record, region, kVpdRegionSize, keyword);

    SynthesiseFlashVersion(*record, walkedEntries);
    return endTagStatus;
}

}  // namespace hxm
