/*
 * Writes an image file into an adapter's flash region by region and can later compare the flash
 * with the same image. An update validates the entries meant for the adapter and builds the full
 * contents of each region in memory before the first write. A sequence per family fixes the write
 * order, and a rule table per family says how a region is filled and which progress code and
 * failure status go with it. VPD version keywords follow only when no region failed. The
 * comparison rebuilds the same bytes without writing them. A bare firmware file takes a shorter
 * path with no table, identity or VPD step.
 */
#include "vnfu/flash_update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "ground/le.h"
#include "osdep/osd.h"
#include "vnfu/checksum.h"
#include "vnfu/component_checks.h"
#include "vnfu/device_family.h"
#include "vnfu/ilt.h"
#include "vnfu/option_rom.h"
#include "vnfu/vnfu_log.h"
#include "vnfu/vnfu_status.h"
#include "vnfu/vpd_update.h"

namespace hxm {
namespace {

constexpr HX_UINT32 kChipRevisionB0 = 0x54;
constexpr HX_UINT32 kChipRevisionC0 = 0x58;
constexpr HX_UINT32 kChipRevisionD0 = 0x5C;
// Filler for the part of a region behind its component. It is written and read back like the rest,
// so the tail must hold this value for a region to verify.
constexpr HX_UINT8 kErased = 0xFF;

const char* FamilyPrefix(VnfuFamily family) {
    switch (family) {
        case VnfuFamily::Harrier: return "vnfuFlashUpdateHarrier";
        case VnfuFamily::Kestrel: return "vnfuFlashUpdateKestrel";
        case VnfuFamily::Osprey: return "vnfuFlashUpdateOsprey";
        default: return "vnfuFlashUpdate";
    }
}

// Picks the one firmware region a Harrier revision uses: 0x54 has its own, while 0x58 and anything
// from 0x5C up share the other. Other values, such as 0x50, give 0, which is no region code:
// vnfuRegionRule finds no row for it and vnfuWriteBareFirmware refuses it.
HX_UINT32 HarrierFirmwareCode(HX_UINT32 chipRevision) {
    if (chipRevision == kChipRevisionB0) return VNFU_REGION_FW_B0;
    if (chipRevision == kChipRevisionC0 || chipRevision >= kChipRevisionD0) return VNFU_REGION_FW;
    return 0;
}

// Every region code an update of some family writes.
bool IsUpdateRegion(HX_UINT32 code) {
    switch (code) {
        case VNFU_REGION_FC_FW: case VNFU_REGION_FCOE_BOOT: case VNFU_REGION_NIC_BOOT: case VNFU_REGION_ISCSI_BOOT:
        case VNFU_REGION_CRBINIT: case VNFU_REGION_BOOTLOADER: case VNFU_REGION_PEGTUNE: case VNFU_REGION_FW_B0:
        case VNFU_REGION_FW: case VNFU_REGION_FCOE_BOOT_GEN3: case VNFU_REGION_MINIDUMP: case VNFU_REGION_FCOE_FW:
        case VNFU_REGION_RESET_SEQUENCE:
            return true;
        default:
            return false;
    }
}

// VPD regions are edited in place by UpdateVpdRegions instead of being copied from the image, so
// the size and presence checks leave them out.
bool IsVpdRegion(HX_UINT32 code) {
    return code == VNFU_REGION_VPD || code == VNFU_REGION_FC_VPD_0 || code == VNFU_REGION_FC_VPD_1;
}

// A null layout counts as having no regions. The caller may leave out the size, in which case the
// lookup writes into a local that is thrown away.
bool LayoutHas(const VNFU_FLASH_LAYOUT* layout, HX_UINT32 code, HX_UINT32* size = nullptr) {
    HX_UINT32 ignored = 0;
    return layout != nullptr && vnfuLayoutRegionSize(layout, code, size != nullptr ? size : &ignored);
}

void Report(VNFU_PROGRESS_CALLBACK progress, HX_UINT32 code) {
    if (progress != nullptr) progress(code);
}

// The image's entries meant for the adapter, in table order.
std::vector<VNFU_ILT_REGION> SelectedEntries(const HX_UINT8* image, HX_UINT32 size, HX_UINT32 chipRevision,
                                             HX_UINT16 cardType) {
    std::vector<VNFU_ILT_REGION> out;
    // Relevance depends on the chip revision and on the card type vnfuValidateFlash found, so the
    // same file can give different entries on two adapters.
    for (const auto& r : vnfuILT_Regions(image, size)) {
        if (vnfuILT_RegionIsForAdapter(r, chipRevision, cardType)) out.push_back(r);
    }
    return out;
}

// Reading the count needs a whole table header. A shorter file gives 0, which callers treat as a
// table without entries instead of reading past the end.
HX_UINT32 RegionCount(const HX_UINT8* image, HX_UINT32 size) {
    return size >= kIltHeaderSize ? vnfuILT_RegionCount(image) : 0;
}

// Region sizes and presence, checked for every entry the update would write.
HX_UINT32 ValidateFlashUpdateSequence(HX_UINT32 deviceId, HX_UINT32 chipRevision, const HX_UINT8* image,
                                      HX_UINT32 size, const std::vector<VNFU_ILT_REGION>& selected,
                                      const VNFU_FLASH_LAYOUT* layout) {
    if (RegionCount(image, size) == 0) return VNFU_STATUS_ILT_INVALID;
    const auto all = vnfuILT_Regions(image, size);
    // Osprey's sequence includes the VPD region here, so a VPD entry in the image is enough to
    // satisfy the check for at least one expected region on that family.
    const auto sequence = vnfuUpdateSequence(deviceId, chipRevision, vnfuFamilyOf(deviceId) == VnfuFamily::Osprey);
    const HX_UINT32 tableLength = vnfuILT_TableLength(image);
    bool found = false;
    HX_UINT32 result = 0;
    for (HX_UINT32 code : sequence) {
        // Presence is looked up among all entries of the image, not just those selected for this
        // adapter. A missing region is merely logged, because an image need not carry every
        // region; having none of them is the error reported at the end.
        const bool present = std::any_of(all.begin(), all.end(), [&](const auto& r) { return r.RegionType == code; });
        if (!present) {
            vnfuLog(VNFU_LOG_INFO, "vnfuValidateFlashUpdateSequence() expected region %2.2x not found in flash ILT",
                    code);
            continue;
        }
        found = true;
    }
    if (layout != nullptr) {
        for (const auto& r : selected) {
            if (IsVpdRegion(r.RegionType)) continue;
            VNFU_REGION_RULE rule;
            // An entry is going to be written only if the family has a rule for it and its code
            // stands in the sequence for this chip revision. A firmware entry belonging to another
            // revision has a rule but fails the second test.
            const bool written = vnfuRegionRule(deviceId, r.RegionType, &rule) &&
                                 std::find(sequence.begin(), sequence.end(), r.RegionType) != sequence.end();
            HX_UINT32 regionSize = 0;
            if (!LayoutHas(layout, r.RegionType, &regionSize)) {
                // An entry the adapter has no room for is fatal if any family's update writes such
                // a region, even when this family does not. Codes outside that set are passed
                // over.
                if (written || IsUpdateRegion(r.RegionType)) {
                    vnfuLog(VNFU_LOG_ERROR,
                            "vnfuValidateFlashUpdateSequence() Region (0x%x) of the ILT is not in the adapter's FLT",
                            r.RegionType);
                    return VNFU_STATUS_REGION_NOT_FOUND;
                }
                continue;
            }
            if (!written) continue;
            // The table goes into the same region right behind the component, so both must fit.
            // With a component of 0xF00 bytes and a table of 0x200, 0x1100 bytes are needed and a
            // region of 0x1000 is too small. The sum is made in 64 bits because a size near 4 GiB
            // taken from the file would wrap in 32 bits and look small.
            const std::uint64_t needed = static_cast<std::uint64_t>(r.size) + (rule.tableAppended ? tableLength : 0);
            if (needed > regionSize) {
                vnfuLog(VNFU_LOG_ERROR,
                        "vnfuValidateFlashUpdateSequence() Region (0x%x) ILT Regions Size [%u] may not be greater than "
                        "FLT region size [%u]",
                        r.RegionType, static_cast<HX_UINT32>(std::min<std::uint64_t>(needed, 0xFFFFFFFFu)),
                        regionSize);
                // The loop goes on after an oversized entry so that each one gets logged. A region
                // missing from the layout returns at once and takes precedence over this status if
                // it is met later.
                result = VNFU_STATUS_INCORRECT_IMAGE;
            }
        }
    }
    if (!found) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuValidateFlashUpdateSequence() At least ONE expected region must be found in flash ILT");
        return VNFU_STATUS_REGION_NOT_FOUND;
    }
    return result;
}

// One region to write: its code, the bytes, and how it is written.
struct RegionWrite {
    HX_UINT32 code = 0;
    VNFU_REGION_RULE rule;
    // As long as the whole flash region, not just the component, with the tail filled with
    // kErased. Write and read back both use this length.
    std::vector<HX_UINT8> bytes;
};

// The working image: the file with the adapter's identity written into its
// boot code and a fresh timestamp in its table. Status 0 or 8.
HX_UINT32 CombineImage(HX_UINT32 deviceId, HX_UINT32 ssdid, HX_UINT32 ssvid, const char* modelName,
                       const HX_UINT8* image, HX_UINT32 size, const std::vector<VNFU_ILT_REGION>& selected,
                       std::vector<HX_UINT8>& working) {
    // The edits are made on a copy, so the caller's image stays as it was and can still serve as
    // the source for the timestamp step. Offsets in the table hold for the copy as well because
    // nothing moves.
    working.assign(image, image + size);
    HX_UINT32 combined = 0;
    for (const auto& r : selected) {
        // Offset and size come from the file, so they are checked before they are used as a
        // pointer into the copy.
        if (!vnfuILT_ComponentInImage(r, size)) return VNFU_STATUS_MODIFY_IMAGE;
        HX_UINT32 status = 0;
        if (vnfuIsBootRegion(r.RegionType)) {
            VNFU_ADAPTER_IDENTITY identity;
            // The device id for a boot region depends on the region as well as on the adapter, so
            // it is looked up per entry. The subsystem ids and the model name are the same for
            // each of them.
            identity.deviceId = vnfuBootFunctionDevice(deviceId, r.RegionType);
            identity.ssdid = ssdid;
            identity.ssvid = ssvid;
            identity.modelName = modelName != nullptr ? modelName : "";
            HX_UINT8* chain = working.data() + r.offset;
            status = r.RegionType == VNFU_REGION_ISCSI_BOOT
                         ? UpdateiSCSIPciHeaders(chain, r.size, identity)
                         : UpdateAllPciHeaders(chain, r.size, identity, r.RegionType == VNFU_REGION_NIC_BOOT);
        }
        if (status != 0) {
            vnfuLog(VNFU_LOG_ERROR, "CombineHarrierImageComponentsInBuffer: region 0x%x not combined (error %u)",
                    r.RegionType, status);
            return VNFU_STATUS_MODIFY_IMAGE;
        }
        ++combined;
    }
    if (combined != selected.size()) return VNFU_STATUS_MODIFY_IMAGE;
    if (!UdpateTimeStamp(working.data(), size, image, size)) return VNFU_STATUS_MODIFY_IMAGE;
    return 0;
}

// The bytes the update writes into every region of the sequence that the
// image has for the adapter, in write order. The current contents of the
// regions whose boot settings are kept are read first; a failed read stops
// before anything is written.
HX_UINT32 BuildRegionWrites(void* context, const VNFU_DEVICE_ENTRY& row, HX_UINT32 deviceId,
                            HX_UINT32 chipRevision, const std::vector<HX_UINT8>& working,
                            const std::vector<VNFU_ILT_REGION>& selected, const VNFU_FLASH_LAYOUT* layout,
                            const char* prefix, std::vector<RegionWrite>& writes) {
    const HX_UINT32 tableLength = vnfuILT_TableLength(working.data());
    const auto family = vnfuFamilyOf(deviceId);
    // VPD is left out because UpdateVpdRegions handles it after these writes. The outer loop runs
    // over the sequence, so the write order comes from the family and not from the order of
    // entries in the image.
    for (HX_UINT32 code : vnfuUpdateSequence(deviceId, chipRevision, false)) {
        vnfuLog(VNFU_LOG_FLOW, "%s: uCurRegion sequence %d=0x%x", prefix, static_cast<int>(writes.size()), code);
        VNFU_REGION_RULE rule;
        // Drops codes without a rule, such as the 0 that stands in the Harrier sequence when the
        // revision has no firmware region.
        if (!vnfuRegionRule(deviceId, code, &rule)) continue;
        for (const auto& r : selected) {
            if (r.RegionType != code) continue;
            HX_UINT32 regionSize = 0;
            if (!LayoutHas(layout, code, &regionSize)) continue;
            RegionWrite w;
            w.code = code;
            w.rule = rule;
            w.bytes.assign(regionSize, kErased);
            // The same size test as in ValidateFlashUpdateSequence, repeated next to the copies:
            // the memcpy calls below depend on the component and the table fitting the buffer and
            // on the component lying inside the image.
            const std::uint64_t needed = static_cast<std::uint64_t>(r.size) + (rule.tableAppended ? tableLength : 0);
            if (needed > regionSize || !vnfuILT_ComponentInImage(r, static_cast<HX_UINT32>(working.size())))
                return VNFU_STATUS_INCORRECT_IMAGE;
            std::memcpy(w.bytes.data(), working.data() + r.offset, r.size);
            // The table is taken from the working copy, so it carries the fresh timestamp. For a
            // component of 0x8000 bytes it starts at offset 0x8000 of the region, and what follows
            // it stays 0xFF.
            if (rule.tableAppended) std::memcpy(w.bytes.data() + r.size, working.data(), tableLength);
            if (rule.defaultsKept) {
                std::vector<HX_UINT8> current(regionSize, 0);
                // The settings exist only in the flash, so they have to be read before the region
                // is overwritten. This runs while the list is being built, which means a read
                // error leaves the flash untouched.
                const HX_UINT32 read = vnfuReadFlashRegion(context, row, code, regionSize, current.data());
                if (read != 0) {
                    vnfuLog(VNFU_LOG_ERROR, "%s: Region No=0x%02x vnfuReadFlashRegion() failed", prefix, code);
                    return VNFU_STATUS_FLASH_READ;
                }
                // A region that holds no whole boot code chain (erased, or cut
                // short by an earlier update) has no settings left to keep.
                std::vector<VNFU_PCI_IMAGE> images;
                HX_UINT32 chainEnd = 0;
                VNFU_PCI_IMAGE first;
                if (vnfuWalkRomChain(current.data(), regionSize, &images, &chainEnd) && !images.empty() &&
                    GetPCIHeaderAndData(current.data(), regionSize, 0, &first)) {
                    // Works on the new bytes with the old region as source. Only the first r.size
                    // bytes are handed over as the new component, which keeps the appended table
                    // out of its reach.
                    if (vnfuPreserveKCPDefaults(w.bytes.data(), r.size, current.data(), regionSize, regionSize) != 0) {
                        vnfuLog(VNFU_LOG_ERROR, "%s: Region No=0x%02x vnfuPreserveKCPDefaults() failed", prefix, code);
                        // Osprey reports one common boot code status here, while the other
                        // families report the failure status of the region itself.
                        return family == VnfuFamily::Osprey ? VNFU_STATUS_BOOTCODE : rule.failure;
                    }
                } else {
                    vnfuLog(VNFU_LOG_WARNING, "%s: Region No=0x%02x holds no whole boot code, no settings to keep",
                            prefix, code);
                }
            }
            writes.push_back(std::move(w));
        }
    }
    return 0;
}

// The Kestrel firmware versions whose CRBINIT region is not updated.
bool KestrelSkipsCrbInit(void* context, HX_UINT32 deviceId, HX_UINT32 chipRevision) {
    if (deviceId != 0x6E32) return false;
    HX_UINT32 major = 0, minor = 0, sub = 0;
    if (vnfuGetAdapterFWVersion(context, deviceId, chipRevision, &major, &minor, &sub) != 0) return false;
    if (major == 5 && minor == 6 && sub == 2) return true;
    return major == 5 && minor == 2 && sub >= 14 && sub <= 18;
}

// Sends a whole region to the writer of the device row. Harrier first turns away codes that have
// no update status of their own, before the flash is touched; the Ethernet codes are exempt from
// that test.
HX_UINT32 WriteRegion(void* context, const VNFU_DEVICE_ENTRY& row, VnfuFamily family, HX_UINT32 deviceId,
                      const RegionWrite& w) {
    if (family == VnfuFamily::Harrier) {
        // The Ethernet option ROM codes and the others go through their own writers.
        const bool ethernet =
            w.code == VNFU_REGION_NIC_BOOT || w.code == VNFU_REGION_NIC_ROM_2 || w.code == VNFU_REGION_NIC_ROM_3;
        if (!ethernet && vnfuRegionUpdateStatus(w.code, deviceId) == VNFU_STATUS_UNKNOWN) return VNFU_STATUS_UNKNOWN;
    }
    return row.writeRegion(context, w.code, static_cast<HX_UINT32>(w.bytes.size()), w.bytes.data());
}

// Reads the region back at full length and compares it byte for byte, filler included. A failed
// read sets just failedRegion, while differing contents set mismatchRegion too, so a caller with a
// report can tell the two apart.
HX_UINT32 VerifyRegion(void* context, const VNFU_DEVICE_ENTRY& row, const RegionWrite& w, const char* prefix,
                       VNFU_UPDATE_REPORT* report) {
    std::vector<HX_UINT8> back(w.bytes.size(), 0);
    if (vnfuReadFlashRegion(context, row, w.code, static_cast<HX_UINT32>(back.size()), back.data()) != 0) {
        vnfuLog(VNFU_LOG_ERROR, "%s: Region 0x%x read back failed", prefix, w.code);
        if (report != nullptr) report->failedRegion = w.code;
        return VNFU_STATUS_FLASH_READ;
    }
    if (back != w.bytes) {
        vnfuLog(VNFU_LOG_ERROR, "%s: Region 0x%x read back differs from what was written", prefix, w.code);
        if (report != nullptr) report->mismatchRegion = report->failedRegion = w.code;
        return VNFU_STATUS_COMPARE_FAILED;
    }
    return 0;
}

// The VPD step: the version keywords of each VPD region the adapter has.
HX_UINT32 UpdateVpdRegions(void* context, HX_UINT32 rowIndex, HX_UINT32 deviceId, VnfuFamily family,
                           const VNFU_COMPONENT_VERSIONS& versions, const VNFU_FLASH_LAYOUT* layout,
                           VNFU_PROGRESS_CALLBACK progress, const char* prefix, VNFU_UPDATE_REPORT* report) {
    struct Step {
        HX_UINT32 code;
        HX_UINT32 progressCode;
    };
    // VPD comes first for every family, and Kestrel adds two FC regions. The loop stops at the
    // first failure, so a failed VPD leaves the FC regions unchanged.
    std::vector<Step> steps = {{VNFU_REGION_VPD, VNFU_PROGRESS_VPD}};
    if (family == VnfuFamily::Kestrel) {
        steps.push_back({VNFU_REGION_FC_VPD_0, VNFU_PROGRESS_FC_VPD_0});
        steps.push_back({VNFU_REGION_FC_VPD_1, VNFU_PROGRESS_FC_VPD_1});
    }
    for (const auto& step : steps) {
        HX_UINT32 regionSize = 0;
        if (!LayoutHas(layout, step.code, &regionSize)) {
            // The FC regions are optional and are passed over when the layout lacks them. The main
            // VPD region is required.
            if (step.code != VNFU_REGION_VPD) continue;
            vnfuLog(VNFU_LOG_ERROR, "%s: VPD Region not found", prefix);
            if (report != nullptr) report->vpdStatus = VNFU_STATUS_FLT_UNREADABLE;
            return VNFU_STATUS_VPD_REGION;
        }
        Report(progress, step.progressCode);
        const HX_UINT32 status =
            step.code == VNFU_REGION_VPD
                ? UpdateAndRestoreHarrierVPD(context, rowIndex, deviceId, versions, regionSize)
                : UpdateAndRestoreKestrelVPD(context, rowIndex, deviceId, versions, regionSize, step.code);
        if (status != 0) {
            vnfuLog(VNFU_LOG_ERROR, "%s: Unable to update the VPD of region 0x%x (error=%d)", prefix, step.code,
                    static_cast<int>(status));
            if (report != nullptr) {
                report->vpdStatus = status;
                report->failedRegion = step.code;
            }
            // Callers get this one status for any failed VPD update. The detailed cause is kept in
            // vpdStatus of the report, so without a report it is found only in the log.
            return VNFU_STATUS_VPD_REGION;
        }
    }
    return 0;
}

// One family's update through its device row.
HX_UINT32 FamilyUpdate(void* context, const VNFU_DEVICE_ENTRY& row, HX_UINT32 rowIndex, HX_UINT32 deviceId,
                       HX_UINT32 chipRevision, HX_UINT32 ssdid, HX_UINT32 ssvid, const char* modelName,
                       HX_UINT32 imageSize, const HX_UINT8* image, VNFU_PROGRESS_CALLBACK progress,
                       VNFU_UPDATE_REPORT* report) {
    // The family decides several details below: which status a failure gives, whether CRBINIT may
    // be skipped and whether there is a pause after VPD.
    const auto family = vnfuFamilyOf(deviceId);
    const char* prefix = FamilyPrefix(family);
    vnfuLog(VNFU_LOG_FLOW, "%s: Enter...", prefix);
    HX_UINT32 status = 0;
    VNFU_FLASH_LAYOUT* layout = vnfuGetFlashLayoutTable(context, row, &status);
    if (layout == nullptr) {
        vnfuLog(VNFU_LOG_ERROR, "%s: vnfuGetFlashLayoutTable() failed", prefix);
        // A null layout with status 0 would read as success to the caller, so it is turned into an
        // error.
        return status != 0 ? status : VNFU_STATUS_UNKNOWN;
    }
    // Frees the layout on each way out, including a bad_alloc that travels up to
    // vnfuUpdateFirmwareImage2.
    struct LayoutGuard {
        VNFU_FLASH_LAYOUT* p;
        ~LayoutGuard() { vnfuFreeFlashLayout(p); }
    } guard{layout};
    if (layout->NumRegions == 0) {
        vnfuLog(VNFU_LOG_ERROR, "%s: No valid region", prefix);
        return family == VnfuFamily::Osprey ? VNFU_STATUS_UNKNOWN : VNFU_STATUS_FLASH_READ;
    }
    vnfuLog(VNFU_LOG_FLOW, "%s: FLT region count=%u", prefix, layout->NumRegions);
    for (HX_UINT32 i = 0; i < layout->NumRegions; ++i)
        vnfuLog(VNFU_LOG_FLOW, "%s: FLT region 0x%x size 0x%x", prefix, layout->Region[i].Region,
                layout->Region[i].Size);

    Report(progress, VNFU_PROGRESS_VALIDATING);
    VNFU_COMPONENT_VERSIONS versions{};
    HX_UINT16 cardType = 0;
    // Passing the layout turns on the check of component sizes against the adapter's regions. From
    // here to the write loop nothing is written, so any failure leaves the flash as it was.
    status = vnfuValidateFlash(deviceId, ssdid, ssvid, chipRevision, imageSize, image, &versions, &cardType, layout);
    // Copied before the status is looked at. vnfuValidateFlash fills the versions only on success,
    // so after a failure the report holds the initial values.
    if (report != nullptr) report->versions = versions;
    if (status != 0) {
        // This code tells the caller that no more progress follows, not that the update worked; it
        // is sent on failure too. The outcome is in the returned status.
        Report(progress, VNFU_PROGRESS_COMPLETE);
        return status;
    }
    const auto selected = SelectedEntries(image, imageSize, chipRevision, cardType);
    std::vector<HX_UINT8> working;
    status = CombineImage(deviceId, ssdid, ssvid, modelName, image, imageSize, selected, working);
    if (status != 0) {
        vnfuLog(VNFU_LOG_ERROR, "%s: Failed to modify all images!", prefix);
        Report(progress, VNFU_PROGRESS_COMPLETE);
        return status;
    }
    std::vector<RegionWrite> writes;
    status = BuildRegionWrites(context, row, deviceId, chipRevision, working, selected, layout, prefix, writes);
    if (status != 0) {
        Report(progress, VNFU_PROGRESS_COMPLETE);
        return status;
    }
    // Decided before the first write, because the test concerns the firmware that was there before
    // the update.
    const bool skipCrbInit = family == VnfuFamily::Kestrel && KestrelSkipsCrbInit(context, deviceId, chipRevision);
    for (const auto& w : writes) {
        if (w.code == VNFU_REGION_CRBINIT && skipCrbInit) {
            vnfuLog(VNFU_LOG_INFO, "%s: Region 0x%x skipped - not supported by this fw.", prefix, w.code);
            // A skipped region is neither added to the written list nor read back, and the update
            // goes on to the next one.
            continue;
        }
        Report(progress, w.rule.progress);
        vnfuLog(VNFU_LOG_FLOW, "%s: Updating region code=0x%x size=%x (%x)", prefix, w.code,
                static_cast<HX_UINT32>(w.bytes.size()), static_cast<HX_UINT32>(w.bytes.size()));
        if (WriteRegion(context, row, family, deviceId, w) != 0) {
            // The failure status comes from the region, not from the writer, whose own return
            // value is dropped. For Harrier 0x2E, for example, the rule gives 21.
            status = family == VnfuFamily::Osprey ? vnfuRegionUpdateStatus(w.code, deviceId) : w.rule.failure;
            vnfuLog(VNFU_LOG_ERROR, "%s: Update Region 0x%x Failed (status %u)", prefix, w.code, status);
            if (report != nullptr) report->failedRegion = w.code;
            // Stops at the first failure. Regions written earlier keep their new contents; nothing
            // is rolled back, and the written list shows how far the update came.
            break;
        }
        // Recorded after the write and before the read back, so a region that then fails to verify
        // is in this list and in failedRegion. Codes beyond the capacity of the array are left
        // out.
        if (report != nullptr && report->regionsWritten < kVnfuReportRegions)
            report->written[report->regionsWritten++] = w.code;
        status = VerifyRegion(context, row, w, prefix, report);
        if (status != 0) break;
        vnfuLog(VNFU_LOG_FLOW, "%s: Region 0x%x successfully updated.", prefix, w.code);
        OSD_Sleep(kVnfuRegionPauseMs);
    }
    OSD_Sleep(kVnfuLoopPauseMs);
    if (status == 0) {
        // The version keywords describe the components just written, so they are updated only if
        // each of those writes was verified.
        status = UpdateVpdRegions(context, rowIndex, deviceId, family, versions, layout, progress, prefix, report);
        if (family == VnfuFamily::Osprey) OSD_Sleep(kVnfuVpdPauseMs);
    }
    Report(progress, VNFU_PROGRESS_COMPLETE);
    vnfuLog(VNFU_LOG_FLOW, "%s: exit (FlashUpdStat=%d, VpdUpdStat=%d)", prefix, static_cast<int>(status),
            static_cast<int>(report != nullptr ? report->vpdStatus : 0));
    return status;
}

// Writes a new file in `folder` named `base` (or base.1, base.2 ...), mode
// 0600, never replacing a file.
void WriteCompareFile(const char* folder, const char* base, const std::vector<HX_UINT8>& bytes) {
    // The names tried are base, then base.1 up to base.99. A name already taken leads to the next
    // one, any other error ends the attempt with a warning, and if all hundred exist no file is
    // written.
    for (int n = 0; n < 100; ++n) {
        std::string path = std::string(folder) + "/" + base;
        if (n > 0) path += "." + std::to_string(n);
        HX_UINT32 error = 0;
        std::FILE* f = OSD_OpenOutputFile(path.c_str(), OsdFileMode::kCreateNew, &error);
        if (f == nullptr) {
            if (error == EEXIST) continue;
            vnfuLog(VNFU_LOG_WARNING, "vnfuPostValidateFlash: cannot create %s (error %u)", path.c_str(), error);
            return;
        }
        // The short write is remembered first and the file is closed in either case. The result of
        // fclose counts too, since buffered data may reach the disk only then.
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (std::fclose(f) != 0 || !ok) vnfuLog(VNFU_LOG_WARNING, "vnfuPostValidateFlash: %s not written whole", path.c_str());
        return;
    }
}

}  // namespace

// The code is the index into the table, so the order of the texts must match the progress numbers
// in vnfuRegionRule. Kestrel's rule for 0x07 has progress 11, which gives the FC boot code text,
// while Harrier's rule for the same region has 2 and gives the FCoE one. Codes past the end give
// an empty string, never null.
const char* vnfuProgressText(HX_UINT32 code) {
    static const char* const kTexts[] = {
        "",
        "Validating Flash Image File...",
        "Updating Adapter FCoE Boot Code...",
        "Updating Adapter iSCSI Boot Code...",
        "Updating Adapter NIC Boot Code...",
        "Updating Adapter CRBInit...",
        "Updating Adapter BootLoader...",
        "Updating Adapter PEGTune...",
        "Updating Adapter CNA FW...",
        "Updating Adapter VPD...",
        "Adapter Update Complete",
        "Updating Adapter FC Boot Code...",
        "Updating Adapter FCoE FW...",
        "Updating Adapter FC FW...",
        "Updating Adapter FC VPD 0...",
        "Updating Adapter FC VPD 1...",
        "Updating Adapter Minidump Template...",
        "Updating Adapter Reset Sequence...",
    };
    return code < std::size(kTexts) ? kTexts[code] : "";
}

// Gives the region codes in the order they are written. VPD codes are appended on request and come
// last. A family without an update gets an empty list, for which ValidateFlashUpdateSequence finds
// no expected region.
std::vector<HX_UINT32> vnfuUpdateSequence(HX_UINT32 deviceId, HX_UINT32 chipRevision, bool withVpd) {
    switch (vnfuFamilyOf(deviceId)) {
        case VnfuFamily::Harrier: {
            std::vector<HX_UINT32> s = {0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, HarrierFirmwareCode(chipRevision)};
            if (withVpd) s.push_back(VNFU_REGION_VPD);
            return s;
        }
        case VnfuFamily::Kestrel: {
            std::vector<HX_UINT32> s = {0x07, 0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0xA4, 0x01, 0x97};
            if (withVpd) s.insert(s.end(), {VNFU_REGION_VPD, VNFU_REGION_FC_VPD_0, VNFU_REGION_FC_VPD_1});
            return s;
        }
        case VnfuFamily::Osprey: {
            std::vector<HX_UINT32> s = {0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0x97, 0xA3, 0xB1};
            if (withVpd) s.push_back(VNFU_REGION_VPD);
            return s;
        }
        default:
            return {};
    }
}

// Looks up how a region of this device's family is handled. Each code in vnfuUpdateSequence needs
// a row here, since BuildRegionWrites silently passes over codes without one. The caller may pass
// a null rule to ask only whether there is one, and on false the rule is left unchanged.
bool vnfuRegionRule(HX_UINT32 deviceId, HX_UINT32 code, VNFU_REGION_RULE* rule) {
    // The fields are the region code, the progress code, whether the table is appended, whether
    // current boot settings are kept, and the status for a failed write. For example, {0x07, 2,
    // true, true, 23} reports progress 2, appends the table, keeps the settings and fails with 23.
    struct Row {
        HX_UINT32 code, progress;
        bool table, defaults;
        HX_UINT32 failure;
    };
    static constexpr Row kHarrier[] = {
        {0x72, 6, false, false, 19}, {0x70, 5, false, false, 20}, {0x2E, 4, true, false, 21},
        {0x4F, 3, true, false, 22},  {0x07, 2, true, true, 23},   {0x73, 7, false, false, 11},
        {0x74, 8, true, false, 24},  {0x97, 8, true, false, 24},
    };
    static constexpr Row kKestrel[] = {
        {0x72, 6, false, false, 19}, {0x70, 5, false, false, 20}, {0x2E, 4, true, false, 21},
        {0x4F, 3, true, false, 22},  {0x07, 11, true, true, 29},  {0xA2, 2, true, true, 23},
        {0x73, 7, false, false, 11}, {0x97, 8, true, false, 24},  {0xA4, 12, true, false, 31},
        {0x01, 13, true, false, 30},
    };
    // The same code can behave differently per family: 0x4F keeps its boot settings here but not
    // on Harrier or Kestrel, and 0x97 goes without the appended table.
    static constexpr Row kOsprey[] = {
        {0x72, 6, false, false, 19}, {0x70, 5, false, false, 20}, {0x2E, 4, true, false, 21},
        {0x4F, 3, true, true, 22},   {0xA2, 2, true, true, 23},   {0x73, 7, false, false, 11},
        {0x97, 8, false, false, 24}, {0xA3, 16, false, false, 34}, {0xB1, 17, false, false, 35},
    };
    std::span<const Row> rows;
    switch (vnfuFamilyOf(deviceId)) {
        case VnfuFamily::Harrier: rows = kHarrier; break;
        case VnfuFamily::Kestrel: rows = kKestrel; break;
        case VnfuFamily::Osprey: rows = kOsprey; break;
        default: return false;
    }
    for (const auto& r : rows) {
        if (r.code != code) continue;
        if (rule != nullptr) *rule = VNFU_REGION_RULE{r.code, r.progress, r.table, r.defaults, r.failure};
        return true;
    }
    return false;
}

// Accepts the revisions the rest of the code can work with. Harrier takes 0x50, 0x54, 0x58 and
// anything from 0x5C up, so 0x59 is refused; Kestrel takes 1 and 2; Osprey takes any value but 0.
HX_UINT32 vnfuValidateChipRevision(HX_UINT32 deviceId, HX_UINT32 chipRevision) {
    HX_UINT32 status = 0;
    switch (vnfuFamilyOf(deviceId)) {
        // Any revision passes here, but vnfuUpdateFirmwareImage2 still turns this family away
        // later because it has no region update.
        case VnfuFamily::Merlin: break;
        case VnfuFamily::Harrier:
            if (!(chipRevision == 0x50 || chipRevision == kChipRevisionB0 || chipRevision == kChipRevisionC0 ||
                  chipRevision >= kChipRevisionD0))
                status = VNFU_STATUS_UNKNOWN_CHIP;
            break;
        case VnfuFamily::Kestrel:
            if (chipRevision != 1 && chipRevision != 2) status = VNFU_STATUS_UNKNOWN_CHIP;
            break;
        case VnfuFamily::Osprey:
            if (chipRevision == 0) status = VNFU_STATUS_UNKNOWN_CHIP;
            break;
        default: status = VNFU_STATUS_UNKNOWN_DEVICE; break;
    }
    if (status != 0)
        vnfuLog(VNFU_LOG_ERROR, "vnfuValidateChipRevision( %4.4x, %u ) fails with error %u", deviceId, chipRevision,
                status);
    return status;
}

// Checks the image against the adapter without writing. The table header comes first, then the
// card type, the entry count, the components selected for the adapter and last the fit with the
// flash layout; each step relies on the ones before it. A null layout leaves out the fit. Versions
// and card type are stored only on success, and either pointer may be null.
HX_UINT32 vnfuValidateFlash(HX_UINT32 deviceId, HX_UINT32 ssdid, HX_UINT32 ssvid, HX_UINT32 chipRevision,
                            HX_UINT32 imageSize, const HX_UINT8* image, VNFU_COMPONENT_VERSIONS* versions,
                            HX_UINT16* cardType, const VNFU_FLASH_LAYOUT* layout) {
    if (image == nullptr) return VNFU_STATUS_INVALID_PARAMETER;
    HX_UINT32 status = vnfuValidateILTImageHeader(deviceId, ssdid, ssvid, image, imageSize);
    if (status != 0) return status;
    const HX_UINT16 type = ILT_HarrierCardTypeList_GetMyCardTypeFromCardList(image, imageSize, deviceId, ssdid, ssvid);
    if (type == kIltNoCardType) {
        vnfuLog(VNFU_LOG_ERROR,
                "vnfuValidateFlash: Unable to find card type that matches current adapter (ssdid=0x%x ssvid=0x%x)!",
                ssdid, ssvid);
        return VNFU_STATUS_INCORRECT_IMAGE;
    }
    // Every entry the table announces must be readable; one that is not counts as an error.
    const HX_UINT32 announced = RegionCount(image, imageSize) == 0 ? 0 : RegionCount(image, imageSize) - 1;
    // The announced count is one higher than the number of entries vnfuILT_Regions should return,
    // so a count of 9 requires 8. A count of 0 is handled apart because subtracting 1 would wrap
    // to 0xFFFFFFFF.
    if (vnfuILT_Regions(image, imageSize).size() != announced) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuValidateFlash: Failed to verify all images!");
        return VNFU_STATUS_IMAGE_VALIDATION;
    }
    const auto selected = SelectedEntries(image, imageSize, chipRevision, type);
    VNFU_COMPONENT_VERSIONS found{};
    vnfuILT_ImageVersion(image, found.image);
    vnfuLog(VNFU_LOG_FLOW, "ValidateImageComponents: for cardtype %d, mbi version=%2.2x.%2.2x.%2.2x", type,
            found.image[0], found.image[1], found.image[2]);
    for (const auto& r : selected) {
        // Has to come before the component check, which receives a pointer made from the offset in
        // the file.
        if (!vnfuILT_ComponentInImage(r, imageSize)) {
            vnfuLog(VNFU_LOG_ERROR, "ValidateImageComponents: region 0x%x lies outside the image (offset %u size %u)",
                    r.RegionType, r.offset, r.size);
            return VNFU_STATUS_INCORRECT_IMAGE;
        }
        // Fills in the versions while it checks each component. The specific error goes to the
        // log, and the caller gets the general image validation status.
        status = vnfuValidateComponent(deviceId, ssdid, ssvid, r, image + r.offset, &found);
        if (status != 0) {
            vnfuLog(VNFU_LOG_ERROR, "ValidateImageComponents: Validated failed with error %u", status);
            vnfuLog(VNFU_LOG_ERROR, "vnfuValidateFlash: Failed to verify all images!");
            return VNFU_STATUS_IMAGE_VALIDATION;
        }
    }
    status = ValidateFlashUpdateSequence(deviceId, chipRevision, image, imageSize, selected, layout);
    if (status != 0) return status;
    if (versions != nullptr) *versions = found;
    if (cardType != nullptr) *cardType = type;
    return 0;
}

// Entry point for a full update. It settles the cheap questions first, namely device, arguments,
// chip revision and the image's fit to the chip, and then hands over to FamilyUpdate. An unknown
// device is reported even if the image is null as well. Both progress and report may be null.
HX_UINT32 vnfuUpdateFirmwareImage2(void* context, HX_UINT32 deviceId, HX_UINT32 chipRevision, HX_UINT32 ssdid,
                                   HX_UINT32 ssvid, const char* modelName, HX_UINT32 imageSize,
                                   const HX_UINT8* image, VNFU_PROGRESS_CALLBACK progress,
                                   VNFU_UPDATE_REPORT* report) {
    VNFU_DEVICE_ENTRY row;
    HX_UINT32 rowIndex = 0;
    if (vnfuSelectDevice(deviceId, &row, &rowIndex) != 0) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuUpdateFirmwareImage2: deviceID %4.4x not found in VNFU", deviceId);
        return VNFU_STATUS_UNKNOWN_DEVICE;
    }
    if (image == nullptr || imageSize == 0) return VNFU_STATUS_INVALID_PARAMETER;
    HX_UINT32 status = vnfuValidateChipRevision(deviceId, chipRevision);
    if (status != 0) return status;
    status = vnfuValidateILTChipVersion(chipRevision, image, imageSize);
    if (status != 0) return status;
    switch (vnfuFamilyOf(deviceId)) {
        case VnfuFamily::Harrier:
        case VnfuFamily::Kestrel:
        case VnfuFamily::Osprey:
            break;
        default:
            return VNFU_STATUS_UNKNOWN_DEVICE;
    }
    try {
        return FamilyUpdate(context, row, rowIndex, deviceId, chipRevision, ssdid, ssvid, modelName, imageSize, image,
                            progress, report);
    } catch (const std::bad_alloc&) {
        vnfuLog(VNFU_LOG_ERROR, "%s: ERROR_MEMORY_ALLOC_FAILURE", FamilyPrefix(vnfuFamilyOf(deviceId)));
        // The read back allocates memory after a region has been written, so this status does not
        // mean the flash is unchanged. The written list of the report tells which regions were
        // reached.
        return VNFU_STATUS_NO_MEMORY;
    }
}

// Compares the flash with what an update from this image would write, using the same steps as
// FamilyUpdate up to the write loop. Regions that keep boot settings take them from the current
// flash, so settings carried over this way do not count as differences. It returns at the first
// failed read but goes on after a mismatch.
HX_UINT32 vnfuPostValidateFlash(const HX_UINT8* image, HX_UINT32 deviceId, HX_UINT32 ssdid, HX_UINT32 ssvid,
                                HX_UINT32 chipRevision, const char* modelName, HX_UINT32 imageSize, void* context,
                                const char* compareFolder, VNFU_UPDATE_REPORT* report) {
    VNFU_DEVICE_ENTRY row;
    if (vnfuSelectDevice(deviceId, &row) != 0) return VNFU_STATUS_UNKNOWN_DEVICE;
    if (image == nullptr || imageSize == 0) return VNFU_STATUS_INVALID_PARAMETER;
    try {
        HX_UINT32 status = 0;
        VNFU_FLASH_LAYOUT* layout = vnfuGetFlashLayoutTable(context, row, &status);
        if (layout == nullptr) return status != 0 ? status : VNFU_STATUS_UNKNOWN;
        struct LayoutGuard {
            VNFU_FLASH_LAYOUT* p;
            ~LayoutGuard() { vnfuFreeFlashLayout(p); }
        } guard{layout};
        VNFU_COMPONENT_VERSIONS versions{};
        HX_UINT16 cardType = 0;
        status = vnfuValidateFlash(deviceId, ssdid, ssvid, chipRevision, imageSize, image, &versions, &cardType, layout);
        if (report != nullptr) report->versions = versions;
        if (status != 0) return status;
        const auto selected = SelectedEntries(image, imageSize, chipRevision, cardType);
        std::vector<HX_UINT8> working;
        status = CombineImage(deviceId, ssdid, ssvid, modelName, image, imageSize, selected, working);
        if (status != 0) return status;
        std::vector<RegionWrite> expected;
        status = BuildRegionWrites(context, row, deviceId, chipRevision, working, selected, layout,
                                   "vnfuPostValidateFlash", expected);
        if (status != 0) return status;
        HX_UINT32 result = 0;
        for (const auto& w : expected) {
            std::vector<HX_UINT8> flash(w.bytes.size(), 0);
            status = vnfuReadFlashRegion(context, row, w.code, static_cast<HX_UINT32>(flash.size()), flash.data());
            if (status != 0) {
                vnfuLog(VNFU_LOG_ERROR, "vnfuPostValidateFlash: Region 0x%x read failed with error %u", w.code, status);
                return VNFU_STATUS_FLASH_READ;
            }
            // The layout table appended to a component carries the time of its
            // update: it is compared as far as the timestamp block.
            std::vector<HX_UINT8> want = w.bytes;
            // CombineImage has just stamped the working copy with a new time, so the table can
            // never be expected to equal the one in flash. The parts that depend on the time are
            // copied from the flash into the expected bytes, which takes them out of the
            // comparison.
            if (w.rule.tableAppended) {
                const auto r = std::find_if(selected.begin(), selected.end(),
                                             [&](const auto& e) { return e.RegionType == w.code; });
                if (r != selected.end()) {
                    // The table starts at r->size within the region, so the block's offset in the
                    // table is added to it. With a component of 0x8000 bytes and a block at 0x40,
                    // bytes 0x8040 to 0x805F are taken over, and the checksum word at 0x8008 and
                    // 0x8009.
                    const std::size_t stamp = r->size + vnfuILT_TimestampOffset(working.data());
                    if (stamp + 32 <= want.size()) {
                        std::memcpy(want.data() + stamp, flash.data() + stamp, 32);
                        // The checksum word of the appended table follows the time.
                        std::memcpy(want.data() + r->size + 8, flash.data() + r->size + 8, 2);
                    }
                }
            }
            if (flash == want) {
                vnfuLog(VNFU_LOG_FLOW, "vnfuPostValidateFlash: Region 0x%x validation success.", w.code);
                continue;
            }
            vnfuLog(VNFU_LOG_ERROR, "vnfuPostValidateFlash: Region 0x%x validation failed.", w.code);
            // Keeps the first mismatching region in the report; later ones appear only in the log
            // and in the compare files.
            if (result == 0 && report != nullptr) report->mismatchRegion = w.code;
            result = VNFU_STATUS_COMPARE_FAILED;
            if (compareFolder != nullptr && compareFolder[0] != '\0') {
                char name[64];
                // The romregion file holds what the flash contains and the mbiregion file what was
                // expected, after the time fields were evened out. The suffix is the region code
                // in at least two hex digits, so region 0x07 ends in 07.
                std::snprintf(name, sizeof name, "netHXMAPI.romregion.%2.2x", w.code);
                WriteCompareFile(compareFolder, name, flash);
                std::snprintf(name, sizeof name, "netHXMAPI.mbiregion.%2.2x", w.code);
                WriteCompareFile(compareFolder, name, want);
            }
        }
        return result;
    } catch (const std::bad_alloc&) {
        return VNFU_STATUS_NO_MEMORY;
    }
}

// Infers a Harrier-style revision from the first firmware region in the layout, for use when the
// chip cannot be asked. Revisions from 0x5C up share their region with 0x58 and therefore come
// back as 0x58, which still leads HarrierFirmwareCode to the same region. The result is 0 for a
// null layout or one without either region.
HX_UINT32 vnfuChipRevisionFromLayout(const VNFU_FLASH_LAYOUT* layout) {
    if (layout == nullptr) return 0;
    // The second limit keeps the loop inside the array even if the count read from the adapter is
    // larger than its capacity.
    for (HX_UINT32 i = 0; i < layout->NumRegions && i < kVnfuLayoutCapacity; ++i) {
        if (layout->Region[i].Region == VNFU_REGION_FW_B0) return kChipRevisionB0;
        if (layout->Region[i].Region == VNFU_REGION_FW) return kChipRevisionC0;
    }
    return 0;
}

// Recognises a firmware file without a table around it by its signature and its checksum. The 16
// byte minimum covers the length field at offset 12, and it is tested before anything is read.
bool vnfuIsBareFirmwareImage(const HX_UINT8* image, HX_UINT32 size) {
    if (image == nullptr || size < 16 || LoadLe32(image, 0) != kFirmwareSignature) return false;
    const HX_UINT32 covered = LoadLe32(image, 12);
    // The length field says how many bytes the checksum covers, and the 32 bit words in that range
    // must sum to 0. A length of 0x1000 means 0x400 words. It may be smaller than the file but not
    // larger, and must be a multiple of 4 to divide into whole words.
    return covered >= 16 && covered <= size && covered % 4 == 0 && RawWordSum32(image, covered / 4) == 0;
}

// Writes one firmware region from a bare file and reads it back. The layout must have the region
// and it must be large enough. The image goes in as it is, and neither VPD nor any other region is
// touched.
HX_UINT32 vnfuWriteBareFirmware(void* context, HX_UINT32 deviceId, HX_UINT32 chipRevision, HX_UINT32 imageSize,
                                const HX_UINT8* image, VNFU_UPDATE_REPORT* report) {
    VNFU_DEVICE_ENTRY row;
    if (vnfuSelectDevice(deviceId, &row) != 0) return VNFU_STATUS_UNKNOWN_DEVICE;
    if (!vnfuIsBareFirmwareImage(image, imageSize)) return VNFU_STATUS_INCORRECT_IMAGE;
    const auto family = vnfuFamilyOf(deviceId);
    // Harrier chooses by revision and may get 0, which is refused below. The other families always
    // use the same region; a family without an update also gets that code here and is turned away
    // by the next test.
    const HX_UINT32 code = family == VnfuFamily::Harrier ? HarrierFirmwareCode(chipRevision) : VNFU_REGION_FW;
    if (code == 0 || (family != VnfuFamily::Harrier && family != VnfuFamily::Kestrel && family != VnfuFamily::Osprey))
        return VNFU_STATUS_REGION_NOT_FOUND;
    try {
        HX_UINT32 status = 0;
        VNFU_FLASH_LAYOUT* layout = vnfuGetFlashLayoutTable(context, row, &status);
        if (layout == nullptr) return status != 0 ? status : VNFU_STATUS_UNKNOWN;
        HX_UINT32 regionSize = 0;
        const bool has = vnfuLayoutRegionSize(layout, code, &regionSize);
        // Freed as soon as the size is known, before the allocation below that may throw, so no
        // guard is needed here.
        vnfuFreeFlashLayout(layout);
        if (!has) return VNFU_STATUS_REGION_NOT_FOUND;
        if (imageSize > regionSize) return VNFU_STATUS_INCORRECT_IMAGE;
        RegionWrite w;
        w.code = code;
        // The region is written at its full size, so the bytes behind the image are set to 0xFF
        // and nothing of a longer earlier firmware remains.
        w.bytes.assign(regionSize, kErased);
        std::memcpy(w.bytes.data(), image, imageSize);
        if (row.writeRegion(context, code, regionSize, w.bytes.data()) != 0) {
            if (report != nullptr) report->failedRegion = code;
            return VNFU_STATUS_FW_REGION;
        }
        if (report != nullptr) report->written[report->regionsWritten++] = code;
        // The code is already in the written list at this point, so a failed read back shows up as
        // a region that was written and also failed.
        return VerifyRegion(context, row, w, "vnfuWriteBareFirmware", report);
    } catch (const std::bad_alloc&) {
        return VNFU_STATUS_NO_MEMORY;
    }
}

}  // namespace hxm
