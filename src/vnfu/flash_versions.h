// The versions a flash image file or an adapter's flash holds, as twenty
// texts, and the adapters and chip revisions a file is meant for.
#pragma once

#include <vector>

#include "hxm/hxm.h"
#include "vnfu/component_versions.h"

namespace hxm {

inline constexpr unsigned kVnfuVersionFields = 20;
inline constexpr unsigned kVnfuVersionText = 24;

struct VNFU_FLASH_VERSIONS {
    char field[kVnfuVersionFields][kVnfuVersionText];
};
static_assert(sizeof(VNFU_FLASH_VERSIONS) == 480);

// Field numbers.
enum VnfuVersionField : unsigned {
    kMultiBootVersion, kMultiBootVersionF2, kFCFirmwareVersion, kFCoEFirmwareVersion, kNICFirmwareVersion,
    kNicBiosBoot, kNicFCodeBoot, kNicEFIBoot, kFCBiosBoot, kFCFCodeBoot, kFCEFIBoot, kFCoEBiosBoot, kFCoEFCodeBoot,
    kFCoEEFIBoot, kiSCSIBiosBoot, kiSCSIFCodeBoot, kiSCSIEFIBoot, kCRBInit, kPegTune, kBootLoader,
};

// Versions of an image: 0, 1 (null), 25 (no layout table nor version block,
// or a bad signature), 2 (unknown family), 9 (a component that fails its check).
HX_UINT32 vnfuGetFirmwareImageVersion(VNFU_FLASH_VERSIONS* versions, HX_UINT32 size, const HX_UINT8* image);
// Versions on the adapter through its device row: 0, 2, or the first failing read.
HX_UINT32 vnfuGetFlashVersions(void* context, HX_UINT32 deviceId, HX_UINT32 chipRevision,
                               VNFU_FLASH_VERSIONS* versions);
// The text fields from raw component versions (fields 2-19).
void vnfuComponentVersionTexts(const VNFU_COMPONENT_VERSIONS& c, VNFU_FLASH_VERSIONS* versions);

struct VNFU_SUPPORTED_ADAPTER {
    HX_UINT32 deviceId, vendorId, ssdid, ssvid;
};
// The adapters the file's card-type lists name: 0, 25, 9, 4.
HX_UINT32 vnfuGetFirmwareImageSupportedAdapters(std::vector<VNFU_SUPPORTED_ADAPTER>* list, const HX_UINT8* image,
                                                HX_UINT32 size);
// The same and the chip revisions the file names (text of 192 bytes).
HX_UINT32 vnfuGetFirmwareImageSupportedAdaptersV2(std::vector<VNFU_SUPPORTED_ADAPTER>* list, char text[192],
                                                  const HX_UINT8* image, HX_UINT32 size);

}  // namespace hxm
