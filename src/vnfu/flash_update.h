// The flash update of the later series: a flash image file checked against
// the adapter (chip revision, layout table, every component it names for the
// adapter, the family's region sequence and the adapter's region sizes), a
// working image that merges the file's components with the adapter's own
// data (identity in the boot code, boot settings from the flash copy), the
// regions written in the family's order with progress codes, every written
// region read back and compared, then the VPD's version keywords. And the
// comparison of an adapter's flash with a file, without writing.
//
// Everything is built before the first write: a read of the adapter that
// fails, a component that does not fit its region or names a region the
// adapter lacks stops the update with a clear status and nothing written.
#pragma once

#include <cstddef>
#include <vector>

#include "hxm/hxm.h"
#include "vnfu/component_versions.h"
#include "vnfu/device_table.h"

namespace hxm {

// Progress codes an update reports, in the order of its steps.
inline constexpr HX_UINT32 VNFU_PROGRESS_VALIDATING = 1;
inline constexpr HX_UINT32 VNFU_PROGRESS_FCOE_BOOT = 2;
inline constexpr HX_UINT32 VNFU_PROGRESS_ISCSI_BOOT = 3;
inline constexpr HX_UINT32 VNFU_PROGRESS_NIC_BOOT = 4;
inline constexpr HX_UINT32 VNFU_PROGRESS_CRBINIT = 5;
inline constexpr HX_UINT32 VNFU_PROGRESS_BOOTLOADER = 6;
inline constexpr HX_UINT32 VNFU_PROGRESS_PEGTUNE = 7;
inline constexpr HX_UINT32 VNFU_PROGRESS_FIRMWARE = 8;
inline constexpr HX_UINT32 VNFU_PROGRESS_VPD = 9;
inline constexpr HX_UINT32 VNFU_PROGRESS_COMPLETE = 10;
inline constexpr HX_UINT32 VNFU_PROGRESS_FC_BOOT = 11;
inline constexpr HX_UINT32 VNFU_PROGRESS_FCOE_FW = 12;
inline constexpr HX_UINT32 VNFU_PROGRESS_FC_FW = 13;
inline constexpr HX_UINT32 VNFU_PROGRESS_FC_VPD_0 = 14;
inline constexpr HX_UINT32 VNFU_PROGRESS_FC_VPD_1 = 15;
inline constexpr HX_UINT32 VNFU_PROGRESS_MINIDUMP = 16;
inline constexpr HX_UINT32 VNFU_PROGRESS_RESET_SEQUENCE = 17;

using VNFU_PROGRESS_CALLBACK = void (*)(HX_UINT32 progressCode);

// The text of a progress code ("" for codes without one).
const char* vnfuProgressText(HX_UINT32 code);

// Pauses of an update: after each region written, after the region loop, and
// (Osprey) after the VPD step.
inline constexpr HX_UINT32 kVnfuRegionPauseMs = 2000;
inline constexpr HX_UINT32 kVnfuLoopPauseMs = 1000;
inline constexpr HX_UINT32 kVnfuVpdPauseMs = 1000;

// How one region of a family's sequence is written.
struct VNFU_REGION_RULE {
    HX_UINT32 code = 0;
    HX_UINT32 progress = 0;
    bool tableAppended = false;  // the image's whole layout table follows the component
    bool defaultsKept = false;   // the adapter's boot settings are carried over from flash
    HX_UINT32 failure = 0;       // library status of a failed write
};

// The family's sequence of region codes (firmware by chip revision on the
// Harrier family; VPD codes only when withVpd), and the rule of a code on
// the family (false when the family does not write it).
std::vector<HX_UINT32> vnfuUpdateSequence(HX_UINT32 deviceId, HX_UINT32 chipRevision, bool withVpd);
bool vnfuRegionRule(HX_UINT32 deviceId, HX_UINT32 code, VNFU_REGION_RULE* rule);

// What an update did, for the caller's report.
inline constexpr HX_UINT32 kVnfuReportRegions = 24;
struct VNFU_UPDATE_REPORT {
    HX_UINT32 regionsWritten = 0;
    HX_UINT32 written[kVnfuReportRegions] = {};  // region codes in write order
    HX_UINT32 failedRegion = 0;                  // the region whose write or read-back failed (0: none)
    HX_UINT32 mismatchRegion = 0;                // the first region whose read-back differs (0: none)
    HX_UINT32 vpdStatus = 0;                     // library status of the VPD step
    VNFU_COMPONENT_VERSIONS versions{};          // of the file's components
};

// Chip revisions the update accepts per family: 0, 3 (revision) or 2 (family).
HX_UINT32 vnfuValidateChipRevision(HX_UINT32 deviceId, HX_UINT32 chipRevision);

// Checks the image against the adapter; with a layout record, also that each
// component the adapter's sequence writes exists on the adapter and fits its
// region (with the table when it is appended). Library status; on success the
// versions of the components and the adapter's card type.
HX_UINT32 vnfuValidateFlash(HX_UINT32 deviceId, HX_UINT32 ssdid, HX_UINT32 ssvid, HX_UINT32 chipRevision,
                            HX_UINT32 imageSize, const HX_UINT8* image, VNFU_COMPONENT_VERSIONS* versions,
                            HX_UINT16* cardType, const VNFU_FLASH_LAYOUT* layout);

// Validates and writes the image: library status. report may be null.
HX_UINT32 vnfuUpdateFirmwareImage2(void* context, HX_UINT32 deviceId, HX_UINT32 chipRevision, HX_UINT32 ssdid,
                                   HX_UINT32 ssvid, const char* modelName, HX_UINT32 imageSize,
                                   const HX_UINT8* image, VNFU_PROGRESS_CALLBACK progress,
                                   VNFU_UPDATE_REPORT* report = nullptr);

// Compares the adapter's regions with what an update of the image would
// write (VPD regions left out): 0, 36 when a region differs (mismatchRegion
// names the first), or the failure. When compareFolder is given, the two
// contents of each differing region are written there as new files
// "netHXMAPI.romregion.%2.2x" (flash) and "netHXMAPI.mbiregion.%2.2x"
// (expected), mode 0600, never replacing a file.
HX_UINT32 vnfuPostValidateFlash(const HX_UINT8* image, HX_UINT32 deviceId, HX_UINT32 ssdid, HX_UINT32 ssvid,
                                HX_UINT32 chipRevision, const char* modelName, HX_UINT32 imageSize, void* context,
                                const char* compareFolder, VNFU_UPDATE_REPORT* report = nullptr);

// The chip revision of an adapter whose record carries none, from its layout:
// 0x54 when region 0x74 comes before 0x97, 0x58 when 0x97 does, else 0.
HX_UINT32 vnfuChipRevisionFromLayout(const VNFU_FLASH_LAYOUT* layout);

// A file that is a bare firmware image (signature 03 00 40 40, its covered
// words summing to zero, covered count inside the file).
bool vnfuIsBareFirmwareImage(const HX_UINT8* image, HX_UINT32 size);
// Writes a bare firmware image into the adapter's firmware region for its
// chip revision (0x74 for revision 0x54 of the Harrier family, else 0x97),
// erased after the image, and reads it back: library status (28 when the
// adapter has no such region, 5 when the image does not fit it, 24 for a
// failed write, 37/36 for a failed or differing read-back).
HX_UINT32 vnfuWriteBareFirmware(void* context, HX_UINT32 deviceId, HX_UINT32 chipRevision, HX_UINT32 imageSize,
                                const HX_UINT8* image, VNFU_UPDATE_REPORT* report = nullptr);

}  // namespace hxm
