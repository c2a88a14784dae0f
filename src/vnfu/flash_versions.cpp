/*
 * Collects version texts into one fixed table of twenty fields, from a flash image file or from an
 * adapter's flash regions. On both paths boot code, boot loader and the other trailer versions go
 * through a raw component record, which is then formatted; the package version is written straight
 * into the table. The table is zeroed first, so an empty field means no version was found. A file
 * fails as a whole when a component does not check out, whereas on an adapter an unreadable region
 * other than the VPD leaves its field empty. The remaining functions list the adapters an image
 * names and derive chip revision labels from its region table.
 */
#include "vnfu/flash_versions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <string>

#include "ground/core_alloc.h"
#include "ground/le.h"
#include "vnfu/component_checks.h"
#include "vnfu/device_family.h"
#include "vnfu/device_table.h"
#include "vnfu/ilt.h"
#include "vnfu/option_rom.h"
#include "vnfu/vnfu_log.h"
#include "vnfu/vnfu_status.h"
#include "vnfu/vpd_update.h"

namespace hxm {
namespace {

// Zero bytes stand for a version that was not found, which the formatters below use to leave a
// field alone.
bool AllZero(const HX_UINT8* bytes, std::size_t n) {
    return std::all_of(bytes, bytes + n, [](HX_UINT8 b) { return b == 0; });
}

// The text, cut to the field's size if it is longer, always terminated.
void Put(VNFU_FLASH_VERSIONS* v, unsigned field, const char* text) {
    // At most 23 characters are copied, which leaves the last of the 24 bytes for the terminator.
    const std::size_t n = strnlen(text, kVnfuVersionText - 1);
    std::memcpy(v->field[field], text, n);
    v->field[field][n] = '\0';
}

// The format decides the padding: bytes 4, 7, 9 give "4.07.09" with "%u.%.2u.%.2u" and "4.7.9"
// with "%u.%u.%u". An all-zero version leaves the field as it was, so the caller must have zeroed
// the table.
void Version3Text(VNFU_FLASH_VERSIONS* v, unsigned field, const HX_UINT8* b, const char* format) {
    if (AllZero(b, 3)) return;
    char text[32];
    std::snprintf(text, sizeof text, format, b[0], b[1], b[2]);
    Put(v, field, text);
}

// Boot version texts: format A ("%c.0.%c.%x" of the major's two hex digits and
// the minor), format B ("%c.%c.%x"), or "%u.%u".
void BootText(VNFU_FLASH_VERSIONS* v, unsigned field, const HX_UINT8* pair, char form) {
    // For the pair 0x21, 0x0A, form A gives "2.0.1.a", form B gives "2.1.a" and any other form
    // gives "33.10".
    if (AllZero(pair, 2)) return;
    char digits[8];
    // The two-digit padding matters: a major of 0x05 becomes "05", so digits[1] is a digit and not
    // the terminator.
    std::snprintf(digits, sizeof digits, "%.2x", pair[0]);
    char text[32];
    if (form == 'A') {
        std::snprintf(text, sizeof text, "%c.0.%c.%x", digits[0], digits[1], pair[1]);
    } else if (form == 'B') {
        std::snprintf(text, sizeof text, "%c.%c.%x", digits[0], digits[1], pair[1]);
    } else {
        std::snprintf(text, sizeof text, "%u.%u", pair[0], pair[1]);
    }
    Put(v, field, text);
}

// Writes the same version in two styles: 5, 2, 13 becomes "5.02.13" and "5.2.13". Unlike the
// component texts, an all-zero version is written out, as "0.00.00".
void PackageFields(VNFU_FLASH_VERSIONS* v, unsigned a, unsigned b, unsigned c) {
    std::snprintf(v->field[kMultiBootVersion], kVnfuVersionText, "%d.%.2d.%.2d", a, b, c);
    std::snprintf(v->field[kMultiBootVersionF2], kVnfuVersionText, "%u.%u.%u", a, b, c);
}

// The family of an image: its default list names a Harrier, Kestrel or Osprey
// function, else it is a Merlin image.
HX_UINT32 ImageFamilyDevice(const HX_UINT8* image, HX_UINT32 size) {
    // The first match wins, so an image that names functions of several of these families is
    // checked as the earliest in this order.
    for (HX_UINT32 device : {0x6E20u, 0x6E30u, 0x6E40u}) {
        if (SearchSignatureInDefaultCardList(image, size, device, 0xFFFF, 0xFFFF)) return device;
    }
    return 0x6E00;
}

// The components' versions of an image, every region entry checked (boot code
// only for its versions: the file is not matched to an adapter here).
HX_UINT32 ImageComponentVersions(const HX_UINT8* image, HX_UINT32 size, VNFU_COMPONENT_VERSIONS* c) {
    const HX_UINT32 device = ImageFamilyDevice(image, size);
    if (vnfuFamilyOf(device) == VnfuFamily::None) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuGetImageFWVersions: Unknown DeviceID %x", device);
        return VNFU_STATUS_UNKNOWN_DEVICE;
    }
    for (const auto& r : vnfuILT_Regions(image, size)) {
        // The entry's bounds must be checked before its offset is used to form a pointer into the
        // image.
        if (!vnfuILT_ComponentInImage(r, size)) return VNFU_STATUS_IMAGE_VALIDATION;
        const HX_UINT8* bytes = image + r.offset;
        if (vnfuIsBootRegion(r.RegionType)) {
            const int protocol = vnfuBootProtocol(device, r.RegionType);
            // A negative protocol means the family has no boot protocol for this region code. Such
            // an entry is passed over without an error, and its versions stay zero.
            if (protocol >= 0 && vnfuGetImageBootVersions(bytes, r.size, c, static_cast<unsigned>(protocol)) != 0)
                return VNFU_STATUS_IMAGE_VALIDATION;
            continue;
        }
        // The first component that fails ends the walk, so c may be partly filled when an error is
        // returned.
        if (vnfuValidateComponent(device, 0xFFFF, 0xFFFF, r, bytes, c) != 0) return VNFU_STATUS_IMAGE_VALIDATION;
    }
    return 0;
}

// A region read whole through the row: 0, or the failure (28 when absent).
HX_UINT32 ReadRegion(void* context, HX_UINT32 deviceId, HX_UINT32 code, std::vector<HX_UINT8>& bytes) {
    // bytes is replaced only after a successful read. After a failure it still holds the region
    // read before, so callers must test the status before they look at it.
    HX_UINT32 size = 0;
    HX_UINT8* buffer = nullptr;
    const HX_UINT32 status = vnfuMakeFlashRegionBuffer(context, deviceId, code, &size, &buffer);
    if (status != 0) return status;
    VNFU_DEVICE_ENTRY row;
    // The status is not tested here because vnfuGetFlashVersions, the one caller, has already
    // selected a row for the same device.
    vnfuSelectDevice(deviceId, &row);
    const HX_UINT32 read = vnfuReadFlashRegion(context, row, code, size, buffer);
    if (read == 0) bytes.assign(buffer, buffer + size);
    // The buffer is allocated by vnfuMakeFlashRegionBuffer and released here whether or not the
    // read succeeded.
    CoreFree(buffer);
    return read;
}

}  // namespace

// Components whose bytes are all zero leave their fields untouched, so v must be zeroed
// beforehand. The two package version fields are not written here.
void vnfuComponentVersionTexts(const VNFU_COMPONENT_VERSIONS& c, VNFU_FLASH_VERSIONS* v) {
    Version3Text(v, kFCFirmwareVersion, c.fcFirmware, "%u.%.2u.%.2u");
    Version3Text(v, kFCoEFirmwareVersion, c.fcoeFirmware, "%u.%.2u.%.2u");
    // The adapter firmware version takes precedence; the mpiFirmware bytes are used when it is all
    // zero.
    Version3Text(v, kNICFirmwareVersion, AllZero(c.adapterFirmware, 3) ? c.mpiFirmware : c.adapterFirmware,
                 "%u.%.2u.%.2u");
    // Each row gives a protocol, the first of its three consecutive field numbers, and one form
    // letter per boot image. Any letter but A or B, here u, selects the plain decimal form.
    static constexpr struct {
        unsigned protocol;
        unsigned first;
        char forms[3];
    } kBoot[] = {
        {VNFU_BOOT_NIC, kNicBiosBoot, {'A', 'A', 'A'}},
        {VNFU_BOOT_FC, kFCBiosBoot, {'u', 'u', 'u'}},
        {VNFU_BOOT_FCOE, kFCoEBiosBoot, {'u', 'u', 'u'}},
        {VNFU_BOOT_ISCSI, kiSCSIBiosBoot, {'u', 'u', 'B'}},
    };
    for (const auto& b : kBoot) {
        // Adding i relies on the enum keeping BIOS, FCode and EFI adjacent for each protocol: FC
        // starts at field 8, so its third image lands in field 10, kFCEFIBoot. Reordering the enum
        // would put texts in the wrong fields.
        for (unsigned i = 0; i < kVnfuBootImages; ++i) BootText(v, b.first + i, c.boot[b.protocol][i], b.forms[i]);
    }
    Version3Text(v, kCRBInit, c.crbInit, "%u.%u.%u");
    Version3Text(v, kPegTune, c.pegTune, "%u.%u.%u");
    Version3Text(v, kBootLoader, c.bootLoader, "%u.%u.%u");
}

HX_UINT32 vnfuGetFirmwareImageVersion(VNFU_FLASH_VERSIONS* versions, HX_UINT32 size, const HX_UINT8* image) {
    if (versions == nullptr || image == nullptr) return VNFU_STATUS_UNKNOWN;
    std::memset(versions, 0, sizeof *versions);
    // The size test comes first so that the header is not examined in a file too short to hold
    // one. Once the header validates, a bad signature is final and the version block below is not
    // tried.
    if (size >= kIltHeaderSize && vnfuILT_ValidateILTHeader(image, size)) {
        if (!vnfuILT_SignatureOk(image)) {
            vnfuLog(VNFU_LOG_ERROR, "vnfuGetFirmwareImageVersion: Invalid ILTHeader signature");
            return VNFU_STATUS_ILT_INVALID;
        }
        HX_UINT8 v[3];
        vnfuILT_ImageVersion(image, v);
        // Written before the components are checked, so these two fields are already filled if the
        // call then returns a component error.
        PackageFields(versions, v[0], v[1], v[2]);
        VNFU_COMPONENT_VERSIONS c{};
        try {
            if (const HX_UINT32 status = ImageComponentVersions(image, size, &c); status != 0) return status;
        } catch (const std::bad_alloc&) {
            return VNFU_STATUS_NO_MEMORY;
        }
        vnfuComponentVersionTexts(c, versions);
        return 0;
    }
    HX_UINT8 mbv[3];
    // An image without a layout table can still carry a version block. That yields the two package
    // fields alone; the other eighteen stay empty.
    if (vnfuGetMBVVersion(image, size, mbv)) {
        std::snprintf(versions->field[kMultiBootVersion], kVnfuVersionText, "%d.%.2d.%.2d", mbv[0], mbv[1], mbv[2]);
        std::snprintf(versions->field[kMultiBootVersionF2], kVnfuVersionText, "%d.%d.%d", mbv[0], mbv[1], mbv[2]);
        return 0;
    }
    vnfuLog(VNFU_LOG_ERROR, "vnfuGetFirmwareImageVersion: Invalid ILTHeader");
    return VNFU_STATUS_ILT_INVALID;
}

HX_UINT32 vnfuGetFlashVersions(void* context, HX_UINT32 deviceId, HX_UINT32 chipRevision,
                               VNFU_FLASH_VERSIONS* versions) {
    VNFU_DEVICE_ENTRY row;
    // The device is tested before the output pointer, so an unknown device with a null versions
    // returns the unknown device status.
    if (vnfuSelectDevice(deviceId, &row) != 0) return VNFU_STATUS_UNKNOWN_DEVICE;
    if (versions == nullptr) return VNFU_STATUS_INVALID_PARAMETER;
    std::memset(versions, 0, sizeof *versions);
    const auto family = vnfuFamilyOf(deviceId);
    // Having a device row is not enough: a Merlin adapter is refused here although it is a known
    // family.
    if (family != VnfuFamily::Harrier && family != VnfuFamily::Kestrel && family != VnfuFamily::Osprey) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuGetFlashVersions: DeviceID HW not supported");
        return VNFU_STATUS_UNKNOWN_DEVICE;
    }
    try {
        std::vector<HX_UINT8> bytes;
        // The VPD is the one region that must be readable. Its failure ends the call, while the
        // reads further down skip their field and carry on.
        HX_UINT32 status = ReadRegion(context, deviceId, VNFU_REGION_VPD, bytes);
        if (status != 0) {
            vnfuLog(VNFU_LOG_ERROR, "vnfuGetFlashVersions: vnfuReadFlashRegion(VPD %x) failed with error %u",
                    VNFU_REGION_VPD, status);
            return status;
        }
        auto info = std::make_unique<HX_VPD_INFO_V2>();
        status = vnfuGetVPDInfoFromBuf(bytes.data(), static_cast<HX_UINT32>(bytes.size()), info.get());
        if (status != 0) return status;
        // At most 30 entries are looked at, whatever count the parsed VPD reports.
        for (HX_UINT32 i = 0; i < info->NumEntries && i < 30; ++i) {
            const auto& e = info->Entries[i];
            if (std::strncmp(e.Tag, "RM", 2) != 0 && std::strncmp(e.Tag, "V9", 2) != 0) continue;
            // The data may fill its array without a terminator, so its length is bounded by the
            // array size.
            const std::string data(e.Data, strnlen(e.Data, sizeof e.Data));
            unsigned a = 0, b = 0, c = 0;
            // The version is three pairs of decimal digits: "051307" is cut into 05, 13 and 07 and
            // gives "5.13.07" and "5.13.7". With %u a pair such as "08" reads as 8 and not as
            // octal.
            if (data.size() >= 6 && std::sscanf(data.substr(0, 2).c_str(), "%u", &a) == 1 &&
                std::sscanf(data.substr(2, 2).c_str(), "%u", &b) == 1 &&
                std::sscanf(data.substr(4, 2).c_str(), "%u", &c) == 1) {
                std::snprintf(versions->field[kMultiBootVersion], kVnfuVersionText, "%d.%.2d.%.2d", a, b, c);
                std::snprintf(versions->field[kMultiBootVersionF2], kVnfuVersionText, "%d.%d.%d", a, b, c);
            }
            // The first RM or V9 entry decides. If its data does not parse, the package fields
            // stay empty and no later entry is tried.
            break;
        }
        // The firmware region the adapter's chip revision runs.
        const HX_UINT32 firmware =
            family == VnfuFamily::Harrier && chipRevision == 0x54 ? VNFU_REGION_FW_B0 : VNFU_REGION_FW;
        // The version word occupies bytes 4 to 7, so a region shorter than 8 bytes has none to
        // read.
        if (ReadRegion(context, deviceId, firmware, bytes) == 0 && bytes.size() >= 8) {
            const HX_UINT32 word = LoadLe32(bytes.data(), 4);
            // The two low bytes are the first two parts and the upper 16 bits the third:
            // 0x00130205 gives "5.2.19".
            std::snprintf(versions->field[kNICFirmwareVersion], kVnfuVersionText, "%u.%u.%u", word & 0xFF,
                          (word >> 8) & 0xFF, word >> 16);
            vnfuLog(VNFU_LOG_FLOW, "vnfuGetFlashVersions: NICFirmwareVersion=%s", versions->field[kNICFirmwareVersion]);
        }
        for (auto [code, field] : {std::pair{VNFU_REGION_FCOE_FW, kFCoEFirmwareVersion}, std::pair{VNFU_REGION_FC_FW, kFCFirmwareVersion}}) {
            if (ReadRegion(context, deviceId, code, bytes) == 0) {
                char text[24];
                if (vnfuFirmwareVersionText(bytes.data(), static_cast<HX_UINT32>(bytes.size()), text)) Put(versions, field, text);
            }
        }
        VNFU_COMPONENT_VERSIONS c{};
        // The region that holds FCoE boot code depends on the family. On Kestrel the
        // VNFU_REGION_FCOE_BOOT code holds FC boot code instead, which is why it is added
        // separately below.
        const HX_UINT32 fcoeBoot = family == VnfuFamily::Harrier ? VNFU_REGION_FCOE_BOOT : VNFU_REGION_FCOE_BOOT_GEN3;
        std::vector<HX_UINT32> bootCodes = {VNFU_REGION_NIC_BOOT, fcoeBoot, VNFU_REGION_ISCSI_BOOT};
        if (family == VnfuFamily::Kestrel) bootCodes.push_back(VNFU_REGION_FCOE_BOOT);  // FC boot code
        for (HX_UINT32 code : bootCodes) {
            const int protocol = vnfuBootProtocol(deviceId, code);
            // The protocol is tested first, so a region the family has no protocol for is not read
            // from flash at all.
            if (protocol < 0 || ReadRegion(context, deviceId, code, bytes) != 0) continue;
            vnfuGetImageBootVersions(bytes.data(), static_cast<HX_UINT32>(bytes.size()), &c,
                                     static_cast<unsigned>(protocol));
        }
        // The version arrays decay to pointers when the tuples are built, so into points at the
        // arrays inside c and the versions land there, even though the tuples are copies.
        for (auto [code, signature, into] : {std::tuple{VNFU_REGION_PEGTUNE, kPegTuneSignature, c.pegTune},
                                             std::tuple{VNFU_REGION_CRBINIT, kCrbInitSignature, c.crbInit},
                                             std::tuple{VNFU_REGION_BOOTLOADER, kBootLoaderSignature, c.bootLoader}}) {
            if (ReadRegion(context, deviceId, code, bytes) != 0) continue;
            vnfuRegionTrailerVersion(bytes.data(), static_cast<HX_UINT32>(bytes.size()), signature, into);
        }
        // Formatted into a separate table because c holds no firmware versions here. Only fields 5
        // to 19 are copied over, which keeps the package and firmware texts already set in fields
        // 0 to 4.
        VNFU_FLASH_VERSIONS boot{};
        vnfuComponentVersionTexts(c, &boot);
        for (unsigned f = kNicBiosBoot; f <= kBootLoader; ++f) std::memcpy(versions->field[f], boot.field[f], kVnfuVersionText);
        return 0;
    } catch (const std::bad_alloc&) {
        return VNFU_STATUS_NO_MEMORY;
    }
}

HX_UINT32 vnfuGetFirmwareImageSupportedAdapters(std::vector<VNFU_SUPPORTED_ADAPTER>* list, const HX_UINT8* image,
                                                HX_UINT32 size) {
    if (list == nullptr) return VNFU_STATUS_INVALID_PARAMETER;
    list->clear();
    // When no trace sink is set, the last registered one is installed so that the messages below
    // have somewhere to go.
    if (vnfuTraceSink() == nullptr) vnfuSetTraceSink(vnfuLastRegisteredTrace());
    if (image == nullptr || size < kIltHeaderSize || !vnfuILT_ValidateILTHeader(image, size)) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuGetFirmwareImageSupportedAdapters: Invalid ILTHeader");
        return VNFU_STATUS_ILT_INVALID;
    }
    if (!vnfuILT_SignatureOk(image)) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuGetFirmwareImageSupportedAdapters: Invalid ILTHeader signature");
        return VNFU_STATUS_ILT_INVALID;
    }
    try {
        const auto lists = vnfuILT_CardLists(image, size);
        if (lists.empty()) return VNFU_STATUS_IMAGE_VALIDATION;
        for (const auto& l : lists) {
            // A list of card type 0 counts only when it is the image's sole list; beside others it
            // is skipped.
            if (l.CardType == 0 && lists.size() > 1) continue;
            for (HX_UINT32 i = 0; i < l.noEntriesInList; ++i) {
                const auto e = vnfuILT_CardListEntry(image, l, i);
                const VNFU_SUPPORTED_ADAPTER a{e.deviceID, e.vendorID, e.ssdid, e.ssvid};
                // An adapter may appear in several lists. It is kept once, at its first position,
                // and two entries are equal only if all four ids match.
                if (std::any_of(list->begin(), list->end(), [&](const auto& x) {
                        return x.deviceId == a.deviceId && x.vendorId == a.vendorId && x.ssdid == a.ssdid &&
                               x.ssvid == a.ssvid;
                    }))
                    continue;
                list->push_back(a);
                vnfuLog(VNFU_LOG_FLOW,
                        "vnfuGetFirmwareImageSupportedAdapters: added entry sid=%4.4x vid=%4.4x ssid=%4.4x svid=%4.4x",
                        a.deviceId, a.vendorId, a.ssdid, a.ssvid);
            }
        }
    } catch (const std::bad_alloc&) {
        return VNFU_STATUS_NO_MEMORY;
    }
    return 0;
}

HX_UINT32 vnfuGetFirmwareImageSupportedAdaptersV2(std::vector<VNFU_SUPPORTED_ADAPTER>* list, char text[192],
                                                  const HX_UINT8* image, HX_UINT32 size) {
    if (text == nullptr) return VNFU_STATUS_INVALID_PARAMETER;
    // Set before anything can fail, so the caller gets an empty string on an error return.
    text[0] = '\0';
    HX_UINT32 status = vnfuGetFirmwareImageSupportedAdapters(list, image, size);
    if (status != 0) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuGetFirmwareImageSupportedAdaptersV2: Failure retrieving cardList");
        return status;
    }
    // The families among the listed adapters decide which chip revisions a region code implies in
    // the loop below.
    bool merlin = false, harrier = false;
    for (const auto& a : *list) {
        merlin |= vnfuFamilyOf(a.deviceId) == VnfuFamily::Merlin;
        harrier |= vnfuFamilyOf(a.deviceId) == VnfuFamily::Harrier;
    }
    std::vector<HX_UINT32> revisions;
    auto add = [&](HX_UINT32 r) {
        // Keeps up to eight distinct revisions in the order they are first met; later ones are
        // dropped.
        if (revisions.size() < 8 && std::find(revisions.begin(), revisions.end(), r) == revisions.end())
            revisions.push_back(r);
    };
    for (const auto& r : vnfuILT_Regions(image, size)) {
        // A region's own revision field is always added, then those its type implies. On Harrier
        // the firmware region stands for a revision, matching the choice vnfuGetFlashVersions
        // makes for 0x54.
        add(r.chipRevision);
        if (merlin && r.RegionType == 1) {
            add(1);
            add(2);
        }
        if (harrier && r.RegionType == VNFU_REGION_FW_B0) add(0x54);
        if (harrier && r.RegionType == VNFU_REGION_FW) add(0x58);
    }
    std::string joined;
    for (HX_UINT32 r : revisions) {
        const char* label = nullptr;
        switch (r) {
            case 1: label = "A0"; break;
            case 2: label = "A1"; break;
            case 0x54: label = "B0"; break;
            case 0x55: label = "B1"; break;
            case 0x58: label = "C0"; break;
            case 0x5C: label = "D0"; break;
            default: break;
        }
        // Declared outside the if because label may point into it until the text has been
        // appended.
        char other[8];
        if (label == nullptr) {
            std::snprintf(other, sizeof other, "0x%2.2X", r);
            label = other;
        }
        if (!joined.empty()) joined += ", ";
        joined += label;
    }
    // Reached with nothing joined only when the image has no regions, since each region adds at
    // least its own revision.
    if (joined.empty()) joined = "UNKNOWN";
    // The text fits: eight labels of at most 7 characters and seven separators of 2 make 70
    // characters, well under 192.
    std::snprintf(text, 192, "%s", joined.c_str());
    vnfuLog(VNFU_LOG_FLOW, "vnfuGetFirmwareImageSupportedAdaptersV2 reporting chipID's [%s]", text);
    return 0;
}

}  // namespace hxm
