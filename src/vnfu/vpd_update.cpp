/*
 * Rewrites version keywords in a RAM copy of an adapter's VPD, writes that copy to flash, and
 * parses VPD bytes into an entry table. Data runs from the region read, through one UpdateVpdField
 * call per keyword tried, to a region write and a read-back that must match. Edits stay in RAM
 * until then, so an error before the write leaves the flash as it was. After a failed write or
 * check, the bytes saved before the first edit go back. The parser uses the same layout
 * arithmetic, touches no flash, and accepts cut-off sections that the rewriting path rejects.
 */
#include "vnfu/vpd_update.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "firmware/vpd_format.h"
#include "vnfu/device_family.h"
#include "vnfu/device_table.h"
#include "vnfu/vnfu_log.h"
#include "vnfu/vnfu_status.h"

namespace hxm {

namespace {

// Characters accepted after the V of a vendor keyword: each capital letter once and no digit, so
// V1 or V9 never counts as a carrier of the embedded version.
constexpr const char* kVendorAlphabet = "VABCDEFGHIJKLMNOPQRSTUWXYZ";

// Finds the value at any offset, so a hit shows only that the byte occurs, not that it stands
// where a tag belongs. A null buffer gives false, which lets callers go on to use the buffer after
// a hit.
bool HasByte(const HX_UINT8* buffer, HX_UINT32 length, HX_UINT8 value) {
    return buffer != nullptr && std::memchr(buffer, value, length) != nullptr;
}

// A VPD region buffer of the library's allocation that is freed on scope exit.
struct RegionBytes {
    std::vector<HX_UINT8> bytes;
    // Turns an allocation exception into false, so that callers can answer with status 4. The
    // bytes start as zero.
    bool Allocate(HX_UINT32 size) {
        try {
            bytes.assign(size, 0);
            return true;
        } catch (...) {
            return false;
        }
    }
    HX_UINT8* data() { return bytes.data(); }
    HX_UINT32 size() const { return static_cast<HX_UINT32>(bytes.size()); }
};

// Copies at most capacity - 1 bytes, so the terminator always fits; capacity must be at least 1.
// Longer data is cut without notice.
void CopyText(char* field, std::size_t capacity, const HX_UINT8* data, std::size_t length) {
    std::size_t n = std::min(length, capacity - 1);
    std::memcpy(field, data, n);
    field[n] = '\0';
    // Data with a zero byte ends there.
    field[strnlen(field, capacity)] = '\0';
}

void SetDescription(HX_VPD_ENTRY& entry, const char* keyword) {
    std::snprintf(entry.Description, sizeof entry.Description, "%s", vnfuGetVpdTagDescription(keyword));
}

HX_UINT32 WriteRegion(void* context, const VNFU_DEVICE_ENTRY& row, HX_UINT32 region, const HX_UINT8* bytes,
                      HX_UINT32 size) {
    return row.writeRegion(context, region, size, bytes);
}

// Puts the original VPD back after a failed write or read-back.
void RestoreOriginal(void* context, const VNFU_DEVICE_ENTRY& row, HX_UINT32 region, const RegionBytes& original) {
    HX_UINT32 status = WriteRegion(context, row, region, original.bytes.data(), original.size());
    if (status != 0) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateHarrierVpdRegion: Unable to restore the original VPD (0x%X), status=%u",
                region, status);
        return;
    }
    std::vector<HX_UINT8> check(original.size(), 0);
    if (row.readRegion(context, region, original.size(), check.data()) != 0 || check != original.bytes) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateHarrierVpdRegion: Original VPD (0x%X) written back but not read back equal",
                region);
        return;
    }
    vnfuLog(VNFU_LOG_WARNING, "UpdateHarrierVpdRegion: Original VPD (0x%X) restored", region);
}

}  // namespace

const char* vnfuGetVpdTagDescription(const char* keyword) { return GetVpdTagDescription(keyword); }

// Walks the read-only section once, overwriting matching fields and noting where RV lies, then
// recomputes the checksum. Only the first two characters of the keyword are compared, and data
// needs no terminator. The buffer may already hold the new data when 13 is returned, so the
// contents may be used only after status 0.
HX_UINT32 UpdateVpdField(HX_UINT8* buffer, HX_UINT32 length, const char* keyword, const char* data,
                         HX_UINT32 dataLength) {
    if (buffer == nullptr || keyword == nullptr || data == nullptr) return VNFU_STATUS_VPD_INVALID;
    if (!HasByte(buffer, length, kVpdIdStringTag)) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateVpdField: No start tag found");
        return VNFU_STATUS_VPD_INVALID;
    }
    if (!HasByte(buffer, length, kVpdEndTag)) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateVpdField: No end tag found");
        return VNFU_STATUS_VPD_INVALID;
    }
    // The tag searches above can succeed in a buffer of one or two bytes, while the length read
    // below needs bytes 1 and 2.
    if (length < 3) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateVpdField: VPD Buffer too small");
        return VNFU_STATUS_VPD_INVALID;
    }
    // Offset of the section header: the identifier's little-endian length plus its own three
    // header bytes. With bytes 1 and 2 as 0x2A and 0x00 the identifier has 42 bytes, the header
    // stands at 45 and the fields start at 48.
    const std::uint64_t p = (std::uint64_t{buffer[2]} << 8 | buffer[1]) + 3;
    if (p + 3 > length) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateVpdField: VPD Buffer too small");
        return VNFU_STATUS_VPD_INVALID;
    }
    const std::uint64_t m = std::uint64_t{buffer[p + 1]} | (std::uint64_t{buffer[p + 2]} << 8);
    const std::uint64_t s = p + 3;
    // At least one byte must follow the section. With s = 48 and m = 96 the section ends before
    // offset 144, so length must be 145 or more.
    if (s + m >= length) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateVpdField: VPD Buffer too small");
        return VNFU_STATUS_VPD_INVALID;
    }
    bool updated = false;
    std::uint64_t checksumAt = 0;
    bool haveRv = false;
    // A field header is three bytes: keyword and length.
    for (std::uint64_t off = s; off + 3 < s + m;) {
        const char tag[3] = {static_cast<char>(buffer[off]), static_cast<char>(buffer[off + 1]), '\0'};
        const HX_UINT32 fieldLength = buffer[off + 2];
        if (tag[0] == keyword[0] && tag[1] == keyword[1]) {
            // The size must match exactly, because a field of another size would shift everything
            // after it, including RV. The walk goes on after a match, so a repeated keyword of the
            // same size is rewritten too.
            if (fieldLength == dataLength) {
                if (off + 3 + fieldLength > length) {
                    vnfuLog(VNFU_LOG_ERROR, "UpdateVpdField: tag [%s] VPD Buffer too small", tag);
                    return VNFU_STATUS_VPD_INVALID;
                }
                std::memcpy(buffer + off + 3, data, dataLength);
                updated = true;
            } else {
                vnfuLog(VNFU_LOG_WARNING,
                        "UpdateVpdField: tag [%s] FOUND but not updated as field size may not change (without fixing "
                        "code)",
                        tag);
            }
        } else if (tag[0] == 'R' && tag[1] == 'V') {
            // The first data byte of RV is the checksum; the three bytes before it are the field's
            // header and count towards the sum.
            checksumAt = off + 3;
            haveRv = true;
            vnfuLog(VNFU_LOG_INFO, "UpdateVpdField: tag [%s] found tag RV", keyword);
        } else {
            vnfuLog(VNFU_LOG_INFO, "UpdateVpdField: tag [%s] Skipping tag [%2.2s] vpdFieldLen=0x%x", keyword, tag,
                    fieldLength);
        }
        // Advances by header and data together. A length of zero still moves three bytes on, so
        // the walk always ends.
        off += fieldLength + 3;
    }
    if (!updated) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateVpdField: Unable to find and update VPD data!");
        return VNFU_STATUS_VPD_UNREADABLE;
    }
    if (!haveRv || checksumAt >= length) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateVpdField: Unable to find and update VPD checksum!");
        return VNFU_STATUS_VPD_CORRUPTED;
    }
    HX_UINT8 sum = 0;
    // Sums from byte 0, identifier included, up to the byte before the checksum. Bytes after the
    // checksum take no part.
    for (std::uint64_t i = 0; i < checksumAt; ++i) sum = static_cast<HX_UINT8>(sum + buffer[i]);
    vnfuLog(VNFU_LOG_INFO, "UpdateVpdField: Computing checksum..., ichecksum=0x%x", static_cast<unsigned>(checksumAt));
    vnfuLog(VNFU_LOG_INFO, "UpdateVpdField: Checksum before compute=%x", buffer[checksumAt]);
    // Makes the bytes from 0 through the checksum add up to 0 modulo 256: a sum of 0xF0 gives
    // 0x10.
    buffer[checksumAt] = static_cast<HX_UINT8>(0u - sum);
    vnfuLog(VNFU_LOG_INFO, "UpdateVpdField: Checksum after compute=%x", buffer[checksumAt]);
    return VNFU_STATUS_SUCCESS;
}

HX_UINT32 vnfuFindEmbeddedFFVTag(const HX_UINT8* buffer, HX_UINT32 length, char keyword[3]) {
    vnfuLog(VNFU_LOG_INFO, "vnfuFindEmbeddedFFVTag() searching for FFV in %d bytes", static_cast<int>(length));
    if (buffer == nullptr || keyword == nullptr || length < 6) return VNFU_STATUS_VPD_INVALID;
    // Starts at 3 because a field's keyword and length take the three bytes before its data. The
    // search goes byte by byte without walking fields, so each FFV found must prove itself by the
    // header in front of it.
    for (HX_UINT32 i = 3; i + 3 <= length; ++i) {
        if (std::memcmp(buffer + i, "FFV", 3) != 0) continue;
        vnfuLog(VNFU_LOG_INFO, "vnfuFindEmbeddedFFVTag() FFV found");
        const HX_UINT8 fieldLength = buffer[i - 1];
        const char k0 = static_cast<char>(buffer[i - 3]);
        const char k1 = static_cast<char>(buffer[i - 2]);
        // The zero test is needed because strchr also finds the terminator of the alphabet string.
        // A length below 3 could not hold the letters FFV. A rejected hit only moves the search
        // on.
        if (fieldLength < 3 || k0 != 'V' || k1 == '\0' || std::strchr(kVendorAlphabet, k1) == nullptr) continue;
        keyword[0] = k0;
        keyword[1] = k1;
        keyword[2] = '\0';
        vnfuLog(VNFU_LOG_INFO, "vnfuFindEmbeddedFFVTag() returns [%s]", keyword);
        return VNFU_STATUS_SUCCESS;
    }
    return VNFU_STATUS_VPD_INVALID;
}

HX_UINT32 UpdateHarrierVpdRegion(void* context, HX_UINT32 rowIndex, HX_UINT32 deviceId,
                                 const VNFU_COMPONENT_VERSIONS& versions, HX_UINT32 region, HX_UINT32 regionSize,
                                 HX_UINT8* saveBuffer) {
    if (region != 0x81 && region != 0x14 && region != 0x16) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateHarrierVpdRegion: Detected invalid region number, iRegionNo=0x%X", region);
        return VNFU_STATUS_COMPARE_FAILED;
    }
    VNFU_DEVICE_ENTRY row;
    if (!vnfuDeviceAt(rowIndex, &row)) return VNFU_STATUS_INVALID_PARAMETER;
    RegionBytes vpd;
    if (regionSize == 0 || !vpd.Allocate(regionSize)) return VNFU_STATUS_NO_MEMORY;
    HX_UINT32 status = getHBAOptionROMInfos(context, rowIndex, vpd.data(), vpd.size(), region);
    if (status != 0) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateHarrierVpdRegion: getHBAOptionROMInfos failed, returns %d",
                static_cast<int>(status));
        return status;
    }
    // Tested before the tags so that a blank region reports 14, not the 13 that missing tags give.
    if (IsBlankVpd(vpd.data(), vpd.size())) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateHarrierVpdRegion: Detected a blank VPD!");
        return VNFU_STATUS_VPD_BLANK;
    }
    if (!HasByte(vpd.data(), vpd.size(), kVpdIdStringTag) || !HasByte(vpd.data(), vpd.size(), kVpdEndTag)) {
        return VNFU_STATUS_VPD_CORRUPTED;
    }
    // Kept until the new contents read back good.
    RegionBytes original = vpd;

    const bool fcAdapter = deviceId == 0x6F31;
    const auto* fcoe = versions.boot[VNFU_BOOT_FCOE];
    const auto* fc = versions.boot[VNFU_BOOT_FC];
    char text[16];
    struct Field {
        const char* keyword;
        const char* name;
        int length;
    };
    // Uses whatever text holds at the time of the call, so the caller must format the value first.
    // Each successful call also renews the checksum, so it needs no separate step before the
    // write.
    auto rewrite = [&](const Field& field) {
        vnfuLog(VNFU_LOG_INFO, "UpdateHarrierVpdRegion: New %s=%s", field.name, text);
        return UpdateVpdField(vpd.data(), vpd.size(), field.keyword, text, static_cast<HX_UINT32>(field.length));
    };
    // V1, V3, V4, V5 in that order; a field the VPD lacks is skipped.
    for (int k = 0; k < 4; ++k) {
        Field field{};
        int n = 0;
        switch (k) {
            case 0:
                field = {"V1", "FC EFI Version", 0};
                n = std::snprintf(text, sizeof text, "%02d.%02d", fcoe[VNFU_BOOT_EFI][0], fcoe[VNFU_BOOT_EFI][1]);
                break;
            case 1: {
                field = {"V3", "FC Firmware Version", 0};
                const HX_UINT8* v = versions.fcFirmware;
                // A major number above 99 widens all three parts: 8.9.5 becomes "08.09.05" (8
                // characters) and 101.2.3 becomes "101.002.003" (11). The V3 field must have
                // exactly that size to be updated.
                n = std::snprintf(text, sizeof text, v[0] > 99 ? "%03d.%03d.%03d" : "%02d.%02d.%02d", v[0], v[1],
                                  v[2]);
                break;
            }
            case 2: {
                field = {"V4", "FC BIOS Version", 0};
                // Device 0x6F31 takes its BIOS and FCode versions from the FC boot set, every
                // other device from the FCoE set.
                const HX_UINT8* v = fcAdapter ? fc[VNFU_BOOT_X86] : fcoe[VNFU_BOOT_X86];
                n = std::snprintf(text, sizeof text, "%02d.%02d", v[0], v[1]);
                break;
            }
            default: {
                field = {"V5", "FC FCode Version", 0};
                const HX_UINT8* v = fcAdapter ? fc[VNFU_BOOT_FCODE] : fcoe[VNFU_BOOT_FCODE];
                n = std::snprintf(text, sizeof text, "%02d.%02d", v[0], v[1]);
                break;
            }
        }
        // snprintf returns the length without the terminator, which is the size the VPD field must
        // have.
        field.length = n;
        status = rewrite(field);
        // Status 16 also covers a field that exists with another size; both cases leave it as it
        // is. Other errors end the update before any write.
        if (status == VNFU_STATUS_VPD_UNREADABLE) {
            vnfuLog(VNFU_LOG_WARNING, "UpdateHarrierVpdRegion: %s field does not exist and not updated", field.name);
            continue;
        }
        if (status != 0) return status;
    }

    // The package version: RM, else V9 (Kestrel, Osprey), else the embedded FFV keyword.
    const HX_UINT8* image = versions.image;
    // Version 7.8.11 becomes "070811", so RM or V9 takes it only with six data bytes.
    std::snprintf(text, sizeof text, "%02d%02d%02d", image[0], image[1], image[2]);
    status = rewrite({"RM", "Flash Image Version", static_cast<int>(std::strlen(text))});
    const VnfuFamily family = vnfuFamilyOf(deviceId);
    if (status != 0 && (family == VnfuFamily::Kestrel || family == VnfuFamily::Osprey)) {
        status = rewrite({"V9", "Flash Image Version", static_cast<int>(std::strlen(text))});
    }
    if (status != 0) {
        char keyword[3] = {};
        if (vnfuFindEmbeddedFFVTag(vpd.data(), vpd.size(), keyword) != 0) {
            vnfuLog(VNFU_LOG_ERROR, "UpdateHarrierVpdRegion: No Flash Image Version tag found (both checked)");
            return VNFU_STATUS_VPD_INVALID;
        }
        // The same 7.8.11 becomes "FFV07.08.11", 11 characters, and the field must have exactly
        // that size. Even with three parts of 255 the text has 14 characters and fits the 16-byte
        // array.
        std::snprintf(text, sizeof text, "FFV%02d.%02d.%02d", image[0], image[1], image[2]);
        vnfuLog(VNFU_LOG_INFO, "UpdateHarrierVpdRegion: Use alternage Flash Image Version tag %s=%s", keyword, text);
        status = UpdateVpdField(vpd.data(), vpd.size(), keyword, text, static_cast<HX_UINT32>(std::strlen(text)));
        if (status != 0) {
            vnfuLog(VNFU_LOG_ERROR, "UpdateHarrierVpdRegion: Failed to update Flash Image Version, status=%d",
                    static_cast<int>(status));
            return status;
        }
    }

    vnfuLog(VNFU_LOG_INFO, "UpdateHarrierVpdRegion: Updating Region=0x%X to HBA...", region);
    status = WriteRegion(context, row, region, vpd.data(), vpd.size());
    if (status != 0) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateHarrierVpdRegion: Unable to flash VPD (0x%X).\n", region);
        RestoreOriginal(context, row, region, original);
        return status;
    }
    std::vector<HX_UINT8> readBack(vpd.size(), 0);
    if (row.readRegion(context, region, vpd.size(), readBack.data()) != 0) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateHarrierVpdRegion: Unable to read back VPD (0x%X)", region);
        RestoreOriginal(context, row, region, original);
        return VNFU_STATUS_FLASH_READ;
    }
    if (readBack != vpd.bytes) {
        vnfuLog(VNFU_LOG_ERROR, "UpdateHarrierVpdRegion: VPD (0x%X) read back differs from what was written", region);
        RestoreOriginal(context, row, region, original);
        return VNFU_STATUS_COMPARE_FAILED;
    }
    // Filled only after the read-back matched, so on failure the caller's buffer stays untouched.
    if (saveBuffer != nullptr) {
        std::memcpy(saveBuffer, vpd.data(), vpd.size());
        vnfuLog(VNFU_LOG_INFO, "UpdateHarrierVpdRegion: VPD data was saved for restore!");
    }
    return VNFU_STATUS_SUCCESS;
}

namespace {

// Shared body of the two entry points below; name serves only the success trace. The save buffer
// is allocated with regionSize because UpdateHarrierVpdRegion copies that many bytes into it.
HX_UINT32 UpdateAndRestore(const char* name, void* context, HX_UINT32 rowIndex, HX_UINT32 deviceId,
                           const VNFU_COMPONENT_VERSIONS& versions, HX_UINT32 regionSize, HX_UINT32 region) {
    RegionBytes save;
    if (regionSize == 0 || !save.Allocate(regionSize)) return VNFU_STATUS_NO_MEMORY;
    HX_UINT32 status = UpdateHarrierVpdRegion(context, rowIndex, deviceId, versions, region, regionSize, save.data());
    if (status == 0) {
        vnfuLog(VNFU_LOG_INFO, "%s: Harrier VPD updated successfully", name);
    } else {
        vnfuLog(VNFU_LOG_ERROR, "UpdateHarrierVpdRegion: Unable to update PD (0x%X).\n", region);
    }
    return status;
}

}  // namespace

HX_UINT32 UpdateAndRestoreHarrierVPD(void* context, HX_UINT32 rowIndex, HX_UINT32 deviceId,
                                     const VNFU_COMPONENT_VERSIONS& versions, HX_UINT32 regionSize) {
    return UpdateAndRestore("UpdateAndRestoreHarrierVPD", context, rowIndex, deviceId, versions, regionSize, 0x81);
}

// The region is not checked here; UpdateHarrierVpdRegion answers 36 to a code it does not accept.
HX_UINT32 UpdateAndRestoreKestrelVPD(void* context, HX_UINT32 rowIndex, HX_UINT32 deviceId,
                                     const VNFU_COMPONENT_VERSIONS& versions, HX_UINT32 regionSize,
                                     HX_UINT32 region) {
    return UpdateAndRestore("UpdateAndRestoreKestrelVPD", context, rowIndex, deviceId, versions, regionSize, region);
}

HX_UINT32 vnfuGetVPDInfoFromBuf(const HX_UINT8* buffer, HX_UINT32 length, HX_VPD_INFO_V2* info) {
    if (info == nullptr) return VNFU_STATUS_VPD_CORRUPTED;
    // Cleared before the first check, so a failed parse leaves NumEntries at 0.
    std::memset(info, 0, sizeof *info);
    if (!HasByte(buffer, length, kVpdIdStringTag)) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuGetVPDInfoFromBuf() : No start tag found");
        return VNFU_STATUS_VPD_CORRUPTED;
    }
    const auto* endTag = static_cast<const HX_UINT8*>(std::memchr(buffer, kVpdEndTag, length));
    if (endTag == nullptr) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuGetVPDInfoFromBuf() : No end tag found");
        return VNFU_STATUS_VPD_CORRUPTED;
    }
    HX_UINT32 count = 0;
    // Entry 0: the identifier string, as far as the buffer holds it.
    const std::uint64_t n = length >= 3 ? (std::uint64_t{buffer[2]} << 8 | buffer[1]) : 0;
    {
        HX_VPD_ENTRY& entry = info->Entries[count++];
        std::memcpy(entry.Tag, "00", 3);
        const std::uint64_t available = length > 3 ? length - 3 : 0;
        // Copies the smallest of the stated length, 255 and the bytes present after the header.
        // The start offset is capped as well, so it never passes the end of a buffer shorter than
        // three bytes.
        CopyText(entry.Data, sizeof entry.Data, buffer + std::min<std::uint64_t>(3, length),
                 static_cast<std::size_t>(std::min<std::uint64_t>({n, 255, available})));
        std::snprintf(entry.Description, sizeof entry.Description, "Description");
    }
    // The read-only section: its header at N + 3, fields from N + 6.
    if (n + 6 <= length) {
        const std::uint64_t m = std::uint64_t{buffer[n + 4]} | (std::uint64_t{buffer[n + 5]} << 8);
        // A section length that runs past the buffer is cut to it. If the section header itself
        // does not fit, the result is entry 0 alone, still with status 0.
        const std::uint64_t end = std::min<std::uint64_t>(n + 6 + m, length);
        for (std::uint64_t off = n + 6; off < end && buffer[off] != kVpdEndTag && count < kVpdMaxEntries;) {
            if (off + 3 > length) break;
            const HX_UINT32 fieldLength = buffer[off + 2];
            // A field cut off by the end of the buffer ends the walk; the entries read before it
            // stay.
            if (off + 3 + fieldLength > length) break;
            HX_VPD_ENTRY& entry = info->Entries[count++];
            entry.Tag[0] = static_cast<char>(buffer[off]);
            entry.Tag[1] = static_cast<char>(buffer[off + 1]);
            entry.Tag[2] = '\0';
            CopyText(entry.Data, sizeof entry.Data, buffer + off + 3, fieldLength);
            SetDescription(entry, entry.Tag);
            off += 3 + fieldLength;
        }
    }
    // No RM or V9: the embedded package version stands for it.
    bool haveVersion = false;
    for (HX_UINT32 i = 0; i < count; ++i) {
        if (std::strcmp(info->Entries[i].Tag, "RM") == 0 || std::strcmp(info->Entries[i].Tag, "V9") == 0) {
            haveVersion = true;
        }
    }
    // Takes the first match and adds one entry, or none when the table is full.
    for (HX_UINT32 i = 0; !haveVersion && i < count && count < kVpdMaxEntries; ++i) {
        const HX_VPD_ENTRY& source = info->Entries[i];
        // Eleven characters are the least that make the digit positions up to index 10 valid.
        if (source.Tag[0] != 'V' || std::strncmp(source.Data, "FFV", 3) != 0 || std::strlen(source.Data) < 11) continue;
        HX_VPD_ENTRY& entry = info->Entries[count++];
        std::memcpy(entry.Tag, "RM", 3);
        // Picks the digit pairs by fixed position and drops the separators at 5 and 8:
        // "FFV07.08.11" gives "070811", the form an RM field has.
        const char digits[7] = {source.Data[3], source.Data[4], source.Data[6], source.Data[7],
                                source.Data[9], source.Data[10], '\0'};
        std::memcpy(entry.Data, digits, sizeof digits);
        SetDescription(entry, "RM");
        vnfuLog(VNFU_LOG_INFO, "vnfuGetVPDInfoFromBuf: ThisTag=%s, BeforeStr=%s, TrimStr=%s", source.Tag,
                source.Data, entry.Data);
        break;
    }
    info->NumEntries = count;
    vnfuLog(VNFU_LOG_INFO, "vnfuGetVPDInfoFromBuf: %u entries", count);
    for (HX_UINT32 i = 0; i < count; ++i) {
        vnfuLog(VNFU_LOG_INFO, "Tag: %.3s=Descripion: %sData: %s \n", info->Entries[i].Tag,
                info->Entries[i].Description, info->Entries[i].Data);
    }
    return VNFU_STATUS_SUCCESS;
}

}  // namespace hxm
