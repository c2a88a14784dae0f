/*
 * Checks, patches and reads chains of PCI expansion ROM images held in memory. GetPCIHeaderAndData
 * parses and bounds one image, and the walks step through a chain by the offset and length it
 * returns. The Validate functions judge images, boot versions and locator, while the Update
 * functions write the adapter's identity in place. vnfuPreserveKCPDefaults copies settings from a
 * flash copy into a new component. A change to an image has to come before its checksum is stored,
 * because the checksum covers the changed bytes.
 */
#include "vnfu/option_rom.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ground/le.h"
#include "vnfu/device_family.h"
#include "vnfu/device_table.h"
#include "vnfu/vnfu_log.h"
#include "vnfu/vnfu_status.h"

namespace hxm {

namespace {

// One row per adapter function of the families the library updates.
constexpr VNFU_CHIP_ROW kChipRows[] = {
    {"KCP6E00", 0x30, 0x30, 0x30}, {"KCP6E01", 0x31, 0x31, 0x31},
    {"KCP6E20", 0x40, 0x40, 0x40}, {"KCP6E21", 0x41, 0x41, 0x41}, {"KCP6E22", 0x42, 0x42, 0x42},
    {"KCP6E23", 0x43, 0x43, 0x43},
    {"KCP6F31", 0x50, 0x50, 0x50}, {"KCP6E30", 0x51, 0x51, 0x51}, {"KCP6E31", 0x52, 0x52, 0x52},
    {"KCP6E32", 0x53, 0x53, 0x53}, {"KCP6E33", 0x54, 0x54, 0x54},
    {"KCP6E40", 0x60, 0x60, 0x60}, {"KCP6E41", 0x61, 0x61, 0x61}, {"KCP6E42", 0x62, 0x62, 0x62},
    {"KCP6E43", 0x63, 0x63, 0x63}, {"KCP6E44", 0x64, 0x64, 0x64},
};

constexpr const char* kProtocolNames[kVnfuBootProtocols] = {"NIC", "ISCSI", "FC", "FCOE"};
constexpr const char* kImageNames[kVnfuBootImages] = {"Bios", "FCode", "EFI"};

bool IsMakerImage(const VNFU_PCI_IMAGE& image) { return image.vendorId == kVnfuVendorId; }

// Slot of a code type in the boot versions, or -1.
int BootSlot(HX_UINT8 codeType) {
    // PA-RISC images pass GetPCIHeaderAndData but have no slot, so a chain that holds one gets -1
    // here and fails the version step of ValidateChain.
    switch (codeType) {
        case kRomCodeX86: return VNFU_BOOT_X86;
        case kRomCodeFCode: return VNFU_BOOT_FCODE;
        case kRomCodeEfi: return VNFU_BOOT_EFI;
        default: return -1;
    }
}

// Walks the chain once for checksums and identity, then again through vnfuGetImageBootVersions and
// FindFLTLocator. The first failure ends the check with false, and name serves only as the log
// prefix.
bool ValidateChain(const char* name, const HX_UINT8* chain, HX_UINT32 size, const VNFU_ADAPTER_IDENTITY& adapter,
                   unsigned protocol) {
    if (chain == nullptr) return false;
    HX_UINT32 offset = 0;
    bool last = false;
    while (!last) {
        VNFU_PCI_IMAGE image;
        if (!GetPCIHeaderAndData(chain, size, offset, &image)) {
            vnfuLog(VNFU_LOG_ERROR, "%s: Last Image not found\n", name);
            return false;
        }
        // The image's own bytes: ROM header to the end of its length.
        auto* bytes = const_cast<HX_UINT8*>(chain + image.offset);
        VnfuImageCheck check = VnfuImageCheck::Ok;
        switch (image.codeType) {
            case kRomCodeX86:
                if (!vnfuComputeChecksum(false, bytes, image.length)) check = VnfuImageCheck::Checksum;
                break;
            case kRomCodeEfi: check = vnfuValidateEFI(bytes, image, adapter); break;
            case kRomCodeFCode: check = vnfuValidateFCode(bytes, image, adapter); break;
            default: break;
        }
        if (check == VnfuImageCheck::Checksum) {
            vnfuLog(VNFU_LOG_ERROR, "%s: [ERROR] ERROR_MISMATCH_CHECKSUM", name);
            return false;
        }
        if (check == VnfuImageCheck::Identity) {
            vnfuLog(VNFU_LOG_ERROR, "%s: [ERROR] ERROR_INVALID_SSID", name);
            return false;
        }
        last = image.last;
        offset = image.offset + image.length;
    }
    // The versions go to a scratch record and are dropped; the call is made for its status, which
    // is nonzero for a code type without a boot slot.
    VNFU_COMPONENT_VERSIONS scratch{};
    if (vnfuGetImageBootVersions(chain, size, &scratch, protocol) != 0) return false;
    // A missing locator is not an error: a chain that fills its buffer exactly, or is followed by
    // erased bytes, skips this test and is accepted.
    if (std::optional<HX_UINT32> locator = FindFLTLocator(chain, size)) {
        if (!ValidateFLTLocator(chain + *locator)) return false;
    }
    return true;
}

// Writes the adapter's identity into a maker's x86 image and recomputes its
// checksum; images without the maker's data area are left as they are.
HX_UINT32 PatchX86(const char* name, HX_UINT8* image, HX_UINT32 length, const VNFU_ADAPTER_IDENTITY& adapter) {
    char hardwareType[16];
    std::snprintf(hardwareType, sizeof hardwareType, "KCP%04X", adapter.deviceId & 0xFFFF);
    const VNFU_CHIP_ROW* row = vnfuChipRow(adapter.deviceId);
    // This test comes before the row test so that an image without the data area is passed over
    // with status 0 even when the device ID is not listed.
    if (!vnfuHasMakerDataArea(image, length)) {
        vnfuLog(VNFU_LOG_INFO, "%s: Not Updating Image without data area", name);
        return 0;
    }
    if (row == nullptr) {
        vnfuLog(VNFU_LOG_ERROR, "%s: Unknown hardware type (%s)!", name, hardwareType);
        return VNFU_STATUS_IMAGE_VALIDATION;
    }
    if (vnfuIsCommonBIOSImage(image, length)) {
        char model[kX86ModelNameMax + 1];
        // The field is 18 characters padded with spaces plus a terminating zero: a 5-character
        // name gives 5 letters, 13 spaces and the zero, 19 bytes at 0x44 to 0x56. Longer names are
        // cut at 18, and a null name becomes all spaces.
        std::memset(model, ' ', kX86ModelNameMax);
        const char* text = adapter.modelName != nullptr ? adapter.modelName : "";
        std::memcpy(model, text, std::min(std::strlen(text), kX86ModelNameMax));
        model[kX86ModelNameMax] = '\0';
        std::memcpy(image + kX86ModelName, model, sizeof model);
    }
    StoreLe16(image, kX86Svid, static_cast<HX_UINT16>(adapter.ssvid));
    image[kX86HardwareCode] = row->x86Code;
    StoreLe16(image, kX86DeviceId, static_cast<HX_UINT16>(adapter.deviceId));
    // Runs last because it covers the fields and the model name just written. It fails when the
    // image's size byte is 0 or claims more than length, and by then the fields are already
    // changed.
    if (!vnfuComputeChecksum(true, image, length)) {
        vnfuLog(VNFU_LOG_ERROR, "%s: Unable to Compute Checksum for BIOS", name);
        return VNFU_STATUS_IMAGE_VALIDATION;
    }
    return 0;
}

// The maker's data area of an EFI or FCode image against the adapter.
VnfuImageCheck CheckDataArea(const HX_UINT8* image, const VNFU_PCI_IMAGE& header,
                             const VNFU_ADAPTER_IDENTITY& adapter, std::size_t codeAt, std::size_t ssidAt, bool efi) {
    if (image == nullptr || !vnfuImageChecksum(false, const_cast<HX_UINT8*>(image), header.length)) {
        return VnfuImageCheck::Checksum;
    }
    if (!IsMakerImage(header)) return VnfuImageCheck::Ok;
    const VNFU_CHIP_ROW* row = vnfuChipRow(adapter.deviceId);
    // An unlisted device ID counts as a mismatch. The null test has to stand first, as the next
    // operand reads through the pointer. The offsets passed in lie in the first 512 bytes, which a
    // parsed image is sure to have.
    if (row == nullptr || image[codeAt] != (efi ? row->efiCode : row->fcodeCode) ||
        LoadLe16(image, ssidAt) != static_cast<HX_UINT16>(adapter.ssdid)) {
        return VnfuImageCheck::Identity;
    }
    return VnfuImageCheck::Ok;
}

// The same for a maker's EFI or FCode image.
HX_UINT32 PatchDataArea(const char* name, HX_UINT8* image, const VNFU_PCI_IMAGE& header,
                        const VNFU_ADAPTER_IDENTITY& adapter, std::size_t codeAt, std::size_t ssidAt, bool efi) {
    if (image == nullptr || !IsMakerImage(header)) return 0;
    char hardwareType[16];
    std::snprintf(hardwareType, sizeof hardwareType, "KCP%04X", adapter.deviceId & 0xFFFF);
    const VNFU_CHIP_ROW* row = vnfuChipRow(adapter.deviceId);
    if (row == nullptr) {
        vnfuLog(VNFU_LOG_ERROR, "%s: Unknown hardware type (%s)!", name, hardwareType);
        return VNFU_STATUS_IMAGE_VALIDATION;
    }
    image[codeAt] = efi ? row->efiCode : row->fcodeCode;
    StoreLe16(image, ssidAt, static_cast<HX_UINT16>(adapter.ssdid));
    if (!vnfuImageChecksum(true, image, header.length)) {
        vnfuLog(VNFU_LOG_ERROR, "%s: Unable to Compute Checksum for %s", name, efi ? "EFI" : "FCode");
        return VNFU_STATUS_IMAGE_VALIDATION;
    }
    return 0;
}

// Patches image after image in place and stops at the first nonzero status, so a failure partway
// leaves the earlier images already rewritten. The result is 0 only after the image marked last
// was handled.
HX_UINT32 PatchChain(const char* name, HX_UINT8* chain, HX_UINT32 size, const VNFU_ADAPTER_IDENTITY& adapter,
                     bool nicChain) {
    // This comparison ties the function to the literal passed by UpdateiSCSIPciHeaders. It selects
    // the x86 updater; both updaters do the same patching and differ in the name they log.
    const bool iscsi = std::strcmp(name, "UpdateiSCSIPciHeaders") == 0;
    HX_UINT32 offset = 0;
    for (bool first = true;; first = false) {
        VNFU_PCI_IMAGE image;
        if (chain == nullptr || !GetPCIHeaderAndData(chain, size, offset, &image)) {
            vnfuLog(VNFU_LOG_ERROR, first ? "%s: first image not valid" : "%s: next image header not valid", name);
            return VNFU_STATUS_ISCSI_BOOT_REGION;
        }
        HX_UINT8* bytes = chain + image.offset;
        HX_UINT32 status = 0;
        // In a NIC chain these two types are left alone without a checksum test, while EFI and
        // FCode images of the same chain are still patched.
        if (nicChain && (image.codeType == kRomCodeX86 || image.codeType == kRomCodePaRisc)) {
            vnfuLog(VNFU_LOG_INFO, "%s: Not Updating PXE Image", name);
        } else if (image.codeType == kRomCodeX86) {
            status = iscsi ? UpdateiSCSIImage(bytes, image.length, adapter) : vnfuUpdateImage(bytes, image.length, adapter);
            // Also reached for an image that PatchX86 left alone, so an x86 image without the data
            // area still has to carry a right checksum or the chain fails.
            if (status == 0 && !vnfuComputeChecksum(false, bytes, image.length)) {
                vnfuLog(VNFU_LOG_ERROR, "%s: Unable to Validate for BIOS", name);
                status = VNFU_STATUS_IMAGE_VALIDATION;
            }
        } else if (image.codeType == kRomCodeEfi) {
            status = vnfuUpdateImageEFI(bytes, image, adapter);
        } else if (image.codeType == kRomCodeFCode) {
            status = vnfuUpdateImageFCode(bytes, image, adapter);
        }
        if (status != 0) return status;
        if (image.last) {
            vnfuLog(VNFU_LOG_INFO, "%s: Last Image Udpated", name);
            return 0;
        }
        offset = image.offset + image.length;
    }
}

// The offset of "MEKCP " inside [from, to) of the buffer, or -1.
std::int64_t FindMarker(const HX_UINT8* bytes, std::size_t from, std::size_t to) {
    // The length leaves out the string's closing zero. The loop bound keeps the compare inside the
    // range: with to = 10 the last start tried is 4, and a range shorter than 6 bytes is not read
    // at all.
    static constexpr char kMarker[] = "MEKCP ";
    constexpr std::size_t kLength = sizeof kMarker - 1;
    for (std::size_t i = from; i + kLength <= to; ++i) {
        if (std::memcmp(bytes + i, kMarker, kLength) == 0) return static_cast<std::int64_t>(i);
    }
    return -1;
}

}  // namespace

HX_UINT32 UpdateiSCSIImage(HX_UINT8* image, HX_UINT32 length, const VNFU_ADAPTER_IDENTITY& adapter) {
    return PatchX86("UpdateiSCSIImage", image, length, adapter);
}

HX_UINT32 vnfuUpdateImage(HX_UINT8* image, HX_UINT32 length, const VNFU_ADAPTER_IDENTITY& adapter) {
    return PatchX86("vnfuUpdateImage", image, length, adapter);
}

HX_UINT32 vnfuUpdateImageEFI(HX_UINT8* image, const VNFU_PCI_IMAGE& header, const VNFU_ADAPTER_IDENTITY& adapter) {
    return PatchDataArea("vnfuUpdateImageEFI", image, header, adapter, kEfiHardwareCode, kEfiSsid, true);
}

HX_UINT32 vnfuUpdateImageFCode(HX_UINT8* image, const VNFU_PCI_IMAGE& header, const VNFU_ADAPTER_IDENTITY& adapter) {
    return PatchDataArea("vnfuUpdateImageFCode", image, header, adapter, kFCodeHardwareCode, kFCodeSsid, false);
}

VnfuImageCheck vnfuValidateEFI(const HX_UINT8* image, const VNFU_PCI_IMAGE& header,
                               const VNFU_ADAPTER_IDENTITY& adapter) {
    return CheckDataArea(image, header, adapter, kEfiHardwareCode, kEfiSsid, true);
}

VnfuImageCheck vnfuValidateFCode(const HX_UINT8* image, const VNFU_PCI_IMAGE& header,
                                 const VNFU_ADAPTER_IDENTITY& adapter) {
    return CheckDataArea(image, header, adapter, kFCodeHardwareCode, kFCodeSsid, false);
}

// Builds the table key from the ID and compares text: 0x6E20 becomes KCP6E20 and finds that row.
// The result points into the constant table, so it stays valid and must not be freed.
const VNFU_CHIP_ROW* vnfuChipRow(HX_UINT32 deviceId) {
    char text[16];
    std::snprintf(text, sizeof text, "KCP%04X", deviceId & 0xFFFF);
    for (const VNFU_CHIP_ROW& row : kChipRows) {
        // The key holds just the low 16 bits, so 0x16E20 would also produce KCP6E20; the range
        // test rejects it.
        if (std::strcmp(row.hardwareType, text) == 0 && deviceId <= 0xFFFF) return &row;
    }
    return nullptr;
}

// The chain walks rest on these bounds. The sums are held in 64 bits so that an offset near the
// 32-bit limit cannot wrap past a test, and the caller's image is written only on success.
bool GetPCIHeaderAndData(const HX_UINT8* chain, HX_UINT32 size, HX_UINT32 offset, VNFU_PCI_IMAGE* image) {
    if (chain == nullptr || image == nullptr) return false;
    const std::uint64_t start = offset;
    if (start + 0x1A > size) return false;
    if (chain[start] != 0x55 || chain[start + 1] != 0xAA) return false;
    const std::uint64_t pcir = start + LoadLe16(chain, start + 0x18);
    if (pcir + kRomPcirMinimum > size) return false;
    if (std::memcmp(chain + pcir, "PCIR", 4) != 0) return false;
    VNFU_PCI_IMAGE v;
    v.offset = offset;
    v.pcirOffset = static_cast<HX_UINT32>(pcir);
    v.vendorId = LoadLe16(chain, pcir + 4);
    v.deviceId = LoadLe16(chain, pcir + 6);
    // A length word of 0x0080 gives 128 x 512 = 65536 bytes. The largest word gives 33553920, so
    // the later narrowing to 32 bits loses nothing.
    const std::uint64_t length = std::uint64_t{LoadLe16(chain, pcir + 0x10)} * kRomImageUnit;
    const HX_UINT16 revision = LoadLe16(chain, pcir + 0x12);
    // A revision word of 0x0715 gives major 7 and minor 21, which the version log prints as 07.21.
    v.revisionMajor = static_cast<HX_UINT8>(revision >> 8);
    v.revisionMinor = static_cast<HX_UINT8>(revision);
    v.codeType = chain[pcir + 0x14];
    v.last = (chain[pcir + 0x15] & 0x80) != 0;
    if (v.deviceId >= 1 && v.deviceId <= 3) return false;
    if (v.codeType > kRomCodeEfi) return false;
    // A length of 0 would never move the walk; one past the bytes reads beyond
    // the component; the PCI data structure lies inside the image.
    if (length == 0 || start + length > size || pcir + kRomPcirMinimum > start + length) return false;
    v.length = static_cast<HX_UINT32>(length);
    *image = v;
    return true;
}

// Entries are appended to images without clearing it, and end is set only on success. Each image
// moves offset on by at least 512 bytes within size, so a chain with no last image runs out of
// bytes and returns false rather than looping.
bool vnfuWalkRomChain(const HX_UINT8* chain, HX_UINT32 size, std::vector<VNFU_PCI_IMAGE>* images, HX_UINT32* end) {
    HX_UINT32 offset = 0;
    while (true) {
        VNFU_PCI_IMAGE image;
        if (!GetPCIHeaderAndData(chain, size, offset, &image)) return false;
        if (images != nullptr) images->push_back(image);
        offset = image.offset + image.length;
        if (image.last) {
            if (end != nullptr) *end = offset;
            return true;
        }
    }
}

std::optional<HX_UINT32> FindFLTLocator(const HX_UINT8* chain, HX_UINT32 size) {
    HX_UINT32 end = 0;
    if (!vnfuWalkRomChain(chain, size, nullptr, &end)) return std::nullopt;
    if (std::uint64_t{end} + kFltLocatorSize > size) return std::nullopt;
    const HX_UINT8* record = chain + end;
    // The two tests are separate: a mix of 0xFF and 0x00 bytes counts as a record and is returned.
    const bool erased = std::all_of(record, record + kFltLocatorSize, [](HX_UINT8 b) { return b == 0xFF; }) ||
                        std::all_of(record, record + kFltLocatorSize, [](HX_UINT8 b) { return b == 0x00; });
    if (erased) return std::nullopt;
    return end;
}

bool vnfuImageChecksum(bool set, HX_UINT8* image, HX_UINT32 length) {
    if (image == nullptr || length < 2) return false;
    HX_UINT8 sum = 0;
    // The last byte stays out of the sum and has to cancel it: a sum of 0xF0 over the others needs
    // 0x10, as 0xF0 + 0x10 wraps to 0 in 8 bits.
    for (HX_UINT32 i = 0; i + 1 < length; ++i) sum = static_cast<HX_UINT8>(sum + image[i]);
    const auto wanted = static_cast<HX_UINT8>(0u - sum);
    if (set) image[length - 1] = wanted;
    return image[length - 1] == wanted;
}

bool vnfuComputeChecksum(bool set, HX_UINT8* image, HX_UINT32 imageBytes) {
    if (image == nullptr || imageBytes < 3) return false;
    // The range comes from the image's own size byte; it never reaches past
    // the image's bytes. The byte before the checksum byte is counted too, so
    // the whole image sums to zero as a system BIOS checks it.
    const HX_UINT32 size = HX_UINT32{image[2]} * kRomImageUnit;
    // A size byte of 0x40 covers 64 x 512 = 32768 bytes, and the checksum byte is then at offset
    // 32767 even when the image is longer.
    if (size == 0 || size > imageBytes) return false;
    return vnfuImageChecksum(set, image, size);
}

// The length test comes first and covers the area up to 0x57, so a true result also allows the
// field writes in PatchX86 and the vendor ID copy in vnfuPreserveKCPDefaults.
bool vnfuHasMakerDataArea(const HX_UINT8* image, HX_UINT32 length) {
    return image != nullptr && length >= kX86DataAreaEnd && std::memcmp(image + kX86SvidText, "SVID", 4) == 0;
}

bool vnfuIsCommonBIOSImage(const HX_UINT8* image, HX_UINT32 length) {
    return image != nullptr && length >= kX86DataAreaEnd && std::memcmp(image + kX86ModelText, "MODL", 4) == 0;
}

bool ValidateNICPciHeaders(const HX_UINT8* chain, HX_UINT32 size, const VNFU_ADAPTER_IDENTITY& adapter) {
    return ValidateChain("ValidateNICPciHeaders", chain, size, adapter, VNFU_BOOT_NIC);
}

bool ValidateiSCSIPciHeaders(const HX_UINT8* chain, HX_UINT32 size, const VNFU_ADAPTER_IDENTITY& adapter) {
    return ValidateChain("ValidateiSCSIPciHeaders", chain, size, adapter, VNFU_BOOT_ISCSI);
}

bool ValidateFCoEPciHeaders(const HX_UINT8* chain, HX_UINT32 size, const VNFU_ADAPTER_IDENTITY& adapter) {
    return ValidateChain("ValidateFCoEPciHeaders", chain, size, adapter, VNFU_BOOT_FCOE);
}

// Checks structure only: neither checksums nor identity are looked at, and the device ID is not
// used.
bool ValidateNICPartitionHeaders(const HX_UINT8* chain, HX_UINT32 size, HX_UINT32 /*deviceId*/) {
    return vnfuWalkRomChain(chain, size, nullptr, nullptr);
}

HX_UINT32 UpdateiSCSIPciHeaders(HX_UINT8* chain, HX_UINT32 size, const VNFU_ADAPTER_IDENTITY& adapter) {
    return PatchChain("UpdateiSCSIPciHeaders", chain, size, adapter, false);
}

HX_UINT32 UpdateAllPciHeaders(HX_UINT8* chain, HX_UINT32 size, const VNFU_ADAPTER_IDENTITY& adapter, bool nicChain) {
    return PatchChain("UpdateAllPciHeaders", chain, size, adapter, nicChain);
}

// Walks both chains in step and pairs images by position, two pairs at most. A failure on the
// second pair returns -1 when the first may already have been changed; flashCopy is only read.
HX_INT32 vnfuPreserveKCPDefaults(HX_UINT8* component, HX_UINT32 componentSize, const HX_UINT8* flashCopy,
                                 HX_UINT32 flashSize, HX_UINT32 regionSize) {
    if (component == nullptr || flashCopy == nullptr) return -1;
    HX_UINT32 newOffset = 0;
    HX_UINT32 oldOffset = 0;
    for (int index = 0; index < 2; ++index) {
        VNFU_PCI_IMAGE n;
        VNFU_PCI_IMAGE f;
        if (!GetPCIHeaderAndData(component, componentSize, newOffset, &n) ||
            !GetPCIHeaderAndData(flashCopy, flashSize, oldOffset, &f)) {
            // GetPCIHeaderAndData refuses lengths of 0 and lengths past the bytes.
            vnfuLog(VNFU_LOG_WARNING, "Skipping initial image with length %d.\n", 0);
            return -1;
        }
        if (n.length > regionSize || f.length > regionSize) {
            vnfuLog(VNFU_LOG_WARNING, "Skipping initial image with length %d.\n",
                    static_cast<int>(std::max(n.length, f.length)));
            return -1;
        }
        if (n.codeType == kRomCodeX86 && f.codeType == kRomCodeX86) {
            HX_UINT8* newImage = component + n.offset;
            const HX_UINT8* oldImage = flashCopy + f.offset;
            bool changed = false;
            // Both images need the data area, as either might lack the field at 0x20. Equal IDs
            // are not copied, which keeps changed false.
            if (vnfuHasMakerDataArea(newImage, n.length) && vnfuHasMakerDataArea(oldImage, f.length) &&
                LoadLe16(newImage, kX86Svid) != LoadLe16(oldImage, kX86Svid)) {
                std::memcpy(newImage + kX86Svid, oldImage + kX86Svid, 2);
                changed = true;
            }
            const std::int64_t newMarker = FindMarker(newImage, 0, n.length);
            const std::int64_t oldMarker = FindMarker(oldImage, 0, f.length);
            if (newMarker >= 0 && oldMarker >= 0) {
                // The block must lie inside both images.
                if (static_cast<std::uint64_t>(newMarker) + 2 + kKcpBlockSize <= n.length &&
                    static_cast<std::uint64_t>(oldMarker) + 2 + kKcpBlockSize <= f.length) {
                    // With the new marker at 0x1000 the copy fills 0x1002 to 0x1201, starting with
                    // the KCP of the marker itself. The old marker may sit at a different offset
                    // in its image.
                    std::memcpy(newImage + newMarker + 2, oldImage + oldMarker + 2, kKcpBlockSize);
                    changed = true;
                } else {
                    vnfuLog(VNFU_LOG_WARNING, "vnfuPreserveKCPDefaults: settings block runs past the image, not copied");
                }
            }
            // The copied bytes lie under the checksum, so it is stored again; an untouched image
            // keeps the checksum byte it came with.
            if (changed) vnfuComputeChecksum(true, newImage, n.length);
        }
        if (n.last || f.last) break;
        newOffset = n.offset + n.length;
        oldOffset = f.offset + f.length;
    }
    return 0;
}

// Stores each version as it walks, so a nonzero return can leave earlier slots filled. If two
// images share a code type the later one wins, and slots without an image keep their previous
// values.
HX_UINT32 vnfuGetImageBootVersions(const HX_UINT8* chain, HX_UINT32 size, VNFU_COMPONENT_VERSIONS* versions,
                                   unsigned protocol) {
    if (versions == nullptr || protocol >= kVnfuBootProtocols) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuGetImageBootVersions: Unknown Image");
        return VNFU_STATUS_UNKNOWN_DEVICE;
    }
    HX_UINT32 offset = 0;
    while (true) {
        VNFU_PCI_IMAGE image;
        if (!GetPCIHeaderAndData(chain, size, offset, &image)) {
            vnfuLog(VNFU_LOG_ERROR, "vnfuGetImageBootVersions: GetHeaderAndData failed!");
            return VNFU_STATUS_UNKNOWN_CHIP;
        }
        const int slot = BootSlot(image.codeType);
        if (slot < 0) {
            vnfuLog(VNFU_LOG_ERROR, "vnfuGetImageBootVersions: Invalid BOOTCODE Type %u", image.codeType);
            return VNFU_STATUS_NO_MEMORY;
        }
        versions->boot[protocol][slot][0] = image.revisionMajor;
        versions->boot[protocol][slot][1] = image.revisionMinor;
        vnfuLog(VNFU_LOG_INFO, "vnfuGetImageBootVersions: %s %s Version : %02d.%02d", kProtocolNames[protocol],
                kImageNames[slot], image.revisionMajor, image.revisionMinor);
        if (image.last) {
            vnfuLog(VNFU_LOG_INFO, "vnfuGetImageBootVersions: IsThisLastImage TRUE. LAST IMAGE.");
            return 0;
        }
        offset = image.offset + image.length;
    }
}

}  // namespace hxm
