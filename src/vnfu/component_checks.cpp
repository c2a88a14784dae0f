/*
 * Chooses a check for a component by region code and adapter family, and collects the component's
 * version bytes in the same pass. vnfuValidateComponent is the dispatcher: it runs a trailer,
 * header, version text or option ROM check and turns a failure into a single status. For boot
 * regions it first works out the function's device ID and protocol slot. The local helpers write a
 * version only once their own tests have passed. vnfuRegionTrailerVersion applies the trailer
 * check to a flash region after trimming its erased end.
 */
#include "vnfu/component_checks.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ground/le.h"
#include "vnfu/checksum.h"
#include "vnfu/device_family.h"
#include "vnfu/device_table.h"
#include "vnfu/option_rom.h"
#include "vnfu/vnfu_log.h"
#include "vnfu/vnfu_status.h"

namespace hxm {
namespace {

// The lowest device ID of the family's block, to which vnfuBootFunctionDevice adds an offset; 0
// stands for a device of no family.
HX_UINT32 FamilyBase(HX_UINT32 deviceId) {
    switch (vnfuFamilyOf(deviceId)) {
        case VnfuFamily::Merlin: return 0x6E00;
        case VnfuFamily::Harrier: return 0x6E20;
        case VnfuFamily::Kestrel: return 0x6E30;
        case VnfuFamily::Osprey: return 0x6E40;
        default: return 0;
    }
}

const char* ValidatorName(VnfuFamily family) {
    switch (family) {
        case VnfuFamily::Merlin: return "ValidateImages";
        case VnfuFamily::Harrier: return "ValidateHarrierImages";
        case VnfuFamily::Kestrel: return "vnfuValidateKestrelImages";
        case VnfuFamily::Osprey: return "vnfuValidateOspreyImages";
        default: return "ValidateImageComponents";
    }
}

bool TrailerOk(const HX_UINT8* bytes, HX_UINT32 size, HX_UINT32 signature, HX_UINT8* version) {
    // Must come first: with fewer than 32 bytes the subtraction below would wrap and point outside
    // the component. The multiple of 4 lets size / 4 words reach the last byte, so that no tail
    // escapes the sum.
    if (size < kComponentTrailerSize || size % 4 != 0) return false;
    const HX_UINT8* t = bytes + size - kComponentTrailerSize;
    // The signature opens the trailer, while the sum runs over the whole component, trailer
    // included. The version is the three bytes right after the signature.
    if (LoadLe32(t, 0) != signature || RawWordSum32(bytes, size / 4) != 0) return false;
    std::memcpy(version, t + 4, 3);
    return true;
}

bool FirmwareOk(const HX_UINT8* bytes, HX_UINT32 size, HX_UINT8* version) {
    if (size < 16 || LoadLe32(bytes, 0) != kFirmwareSignature) return false;
    // The header's own byte count sets how much is summed, and bytes after it are not checked. It
    // has to take in the 16-byte header and stay inside the component: for size 4096, a count of
    // 4100 is refused by the size test and 4094 by the multiple of 4.
    const HX_UINT32 covered = LoadLe32(bytes, 12);
    if (covered < 16 || covered > size || covered % 4 != 0 || RawWordSum32(bytes, covered / 4) != 0) return false;
    std::memcpy(version, bytes + 4, 3);
    return true;
}

bool ParseVersionText(const char* text, HX_UINT8* version) {
    unsigned a = 0, b = 0, c = 0;
    // Two numbers are enough: "5.3" gives 5, 3, 0, but "5" fails. A part over 255 is refused
    // because the cast to a byte would turn 256 into 0.
    if (std::sscanf(text, "%u.%u.%u", &a, &b, &c) < 2 || a > 255 || b > 255 || c > 255) return false;
    version[0] = static_cast<HX_UINT8>(a);
    version[1] = static_cast<HX_UINT8>(b);
    version[2] = static_cast<HX_UINT8>(c);
    return true;
}

}  // namespace

bool vnfuIsBootRegion(HX_UINT32 code) {
    return code == VNFU_REGION_FCOE_BOOT || code == VNFU_REGION_NIC_BOOT || code == VNFU_REGION_ISCSI_BOOT ||
           code == VNFU_REGION_FCOE_BOOT_GEN3;
}

HX_UINT32 vnfuBootFunctionDevice(HX_UINT32 deviceId, HX_UINT32 code) {
    // Only the family of the given ID counts, not the ID itself: for 0x6E43 (Osprey) the NIC
    // region gives 0x6E40, FCoE 0x6E41 and iSCSI 0x6E42.
    const HX_UINT32 base = FamilyBase(deviceId);
    if (base == 0) return 0;
    switch (code) {
        case VNFU_REGION_NIC_BOOT: return base;
        case VNFU_REGION_ISCSI_BOOT: return base + 2;
        case VNFU_REGION_FCOE_BOOT_GEN3: return base + 1;
        // On Kestrel this region holds FC boot code, whose ID lies outside the 0x6E30 block.
        // vnfuBootProtocol makes the same distinction, so the two must change together.
        case VNFU_REGION_FCOE_BOOT: return vnfuFamilyOf(deviceId) == VnfuFamily::Kestrel ? 0x6F31 : base + 1;
        default: return 0;
    }
}

int vnfuBootProtocol(HX_UINT32 deviceId, HX_UINT32 code) {
    switch (code) {
        case VNFU_REGION_NIC_BOOT: return VNFU_BOOT_NIC;
        case VNFU_REGION_ISCSI_BOOT: return VNFU_BOOT_ISCSI;
        case VNFU_REGION_FCOE_BOOT_GEN3: return VNFU_BOOT_FCOE;
        case VNFU_REGION_FCOE_BOOT:
            return vnfuFamilyOf(deviceId) == VnfuFamily::Kestrel ? static_cast<int>(VNFU_BOOT_FC)
                                                                  : static_cast<int>(VNFU_BOOT_FCOE);
        default: return -1;
    }
}

HX_UINT32 vnfuValidateComponent(HX_UINT32 deviceId, HX_UINT32 ssdid, HX_UINT32 ssvid, const VNFU_ILT_REGION& region,
                                const HX_UINT8* bytes, VNFU_COMPONENT_VERSIONS* versions) {
    const auto family = vnfuFamilyOf(deviceId);
    const char* name = ValidatorName(family);
    VNFU_COMPONENT_VERSIONS scratch{};
    // Without a caller's record the versions go to scratch, so the checks below need no null
    // tests.
    VNFU_COMPONENT_VERSIONS& v = versions != nullptr ? *versions : scratch;
    const HX_UINT32 size = region.size;
    bool ok = true;
    switch (region.RegionType) {
        case VNFU_REGION_CRBINIT: ok = TrailerOk(bytes, size, kCrbInitSignature, v.crbInit); break;
        case VNFU_REGION_PEGTUNE: ok = TrailerOk(bytes, size, kPegTuneSignature, v.pegTune); break;
        case VNFU_REGION_BOOTLOADER: ok = TrailerOk(bytes, size, kBootLoaderSignature, v.bootLoader); break;
        case VNFU_REGION_FW_B0:
        case VNFU_REGION_FW: ok = FirmwareOk(bytes, size, v.adapterFirmware); break;
        case VNFU_REGION_FC_FW:
            // Merlin takes this version from the region entry and leaves the component bytes
            // unexamined. Other families fall through to the version text check.
            if (family == VnfuFamily::Merlin) {
                std::memcpy(v.fcoeFirmware, region.componentVersion, 3);
                break;
            }
            [[fallthrough]];
        case VNFU_REGION_FCOE_FW: {
            char text[24] = {};
            // Both codes share the text check, so the region code picks the field: a Merlin
            // component never gets here with VNFU_REGION_FC_FW.
            HX_UINT8* into = region.RegionType == VNFU_REGION_FC_FW ? v.fcFirmware : v.fcoeFirmware;
            ok = vnfuFirmwareVersionText(bytes, size, text) && ParseVersionText(text, into);
            break;
        }
        case VNFU_REGION_MPI_FW:
            if (family == VnfuFamily::Merlin) std::memcpy(v.mpiFirmware, region.componentVersion, 3);
            break;
        case VNFU_REGION_FCOE_BOOT:
        case VNFU_REGION_NIC_BOOT:
        case VNFU_REGION_ISCSI_BOOT:
        case VNFU_REGION_FCOE_BOOT_GEN3: {
            VNFU_ADAPTER_IDENTITY identity;
            // Merlin boot code is matched against the adapter's own ID, other families' against
            // the function's ID: Harrier 0x6E23 with the iSCSI region becomes 0x6E22.
            identity.deviceId = family == VnfuFamily::Merlin ? deviceId : vnfuBootFunctionDevice(deviceId, region.RegionType);
            identity.ssdid = ssdid;
            identity.ssvid = ssvid;
            const int protocol = vnfuBootProtocol(deviceId, region.RegionType);
            if (region.RegionType == VNFU_REGION_NIC_BOOT) {
                ok = ValidateNICPciHeaders(bytes, size, identity);
            } else if (region.RegionType == VNFU_REGION_ISCSI_BOOT) {
                ok = ValidateiSCSIPciHeaders(bytes, size, identity);
            } else {
                ok = ValidateFCoEPciHeaders(bytes, size, identity);
            }
            // Boot versions are read only after the headers have passed, and failing to read them
            // fails the component too.
            if (ok && protocol >= 0) ok = vnfuGetImageBootVersions(bytes, size, &v, static_cast<unsigned>(protocol)) == 0;
            break;
        }
        // Listed so that these known codes pass without the "Unrecognized" message; an unknown
        // code is logged but passes as well.
        case VNFU_REGION_BOARD_CONFIG:
        case VNFU_REGION_VPD:
        case VNFU_REGION_FC_VPD_0:
        case VNFU_REGION_FC_VPD_1:
        case VNFU_REGION_MINIDUMP:
        case VNFU_REGION_RESET_SEQUENCE:
            break;
        default:
            vnfuLog(VNFU_LOG_INFO, "%s: Unrecognized Image Region Type... 0x%x", name, region.RegionType);
            break;
    }
    if (!ok) {
        vnfuLog(VNFU_LOG_ERROR, "%s: region 0x%x failed its check", name, region.RegionType);
        return VNFU_STATUS_IMAGE_VALIDATION;
    }
    return 0;
}

bool vnfuRegionTrailerVersion(const HX_UINT8* region, HX_UINT32 size, HX_UINT32 signature, HX_UINT8 version[3]) {
    if (region == nullptr) return false;
    // Drops a partial last word, then steps back over erased words. A 0x1000-byte region with a
    // component of 0x400 bytes ends at 0x400; a fully erased one ends at 0, which TrailerOk
    // refuses as too short.
    HX_UINT32 end = size & ~3u;
    while (end >= 4 && LoadLe32(region, end - 4) == 0xFFFFFFFFu) end -= 4;
    return TrailerOk(region, end, signature, version);
}

bool vnfuFirmwareVersionText(const HX_UINT8* bytes, HX_UINT32 size, char text[24]) {
    text[0] = '\0';
    if (bytes == nullptr || size < 256) return false;
    // The last start, 223, keeps the compared bytes well inside the 256 that the size test
    // guarantees. Leaving out the first letter matches both "Version" and "version".
    for (HX_UINT32 i = 0; i < 224; ++i) {
        if (std::memcmp(bytes + i, "ersion", 6) != 0) continue;
        HX_UINT32 at = i + 6;
        while (at < 256 && std::isspace(bytes[at])) ++at;
        std::size_t n = 0;
        while (at < 256 && n < 23 && bytes[at] != '$' && bytes[at] != 0 && !std::isspace(bytes[at]))
            text[n++] = static_cast<char>(bytes[at++]);
        text[n] = '\0';
        // The first match decides: if no text follows it, the search does not go on to a later
        // one. Stopping at 23 characters leaves room for the terminator.
        return n > 0;
    }
    return false;
}

}  // namespace hxm
