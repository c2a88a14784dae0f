// The checks of the components a flash image file holds, by region code and
// family, and the version each one carries: firmware (header with signature,
// version and covered byte count, covered words summing to zero), CRBINIT,
// boot loader and PCI Express tuning (a 32-byte trailer at the component's
// end, all words summing to zero), FC and FCoE firmware (a version text),
// boot code (option ROM chains of the region's protocol function). Regions
// without a check pass.
#pragma once

#include "hxm/hxm.h"
#include "vnfu/component_versions.h"
#include "vnfu/ilt.h"

namespace hxm {

inline constexpr HX_UINT32 kFirmwareSignature = 0x40400003;   // bytes 03 00 40 40
inline constexpr HX_UINT32 kCrbInitSignature = 0x40400000;    // 00 00 40 40
inline constexpr HX_UINT32 kPegTuneSignature = 0x40400001;    // 01 00 40 40
inline constexpr HX_UINT32 kBootLoaderSignature = 0x40400002; // 02 00 40 40
inline constexpr HX_UINT32 kComponentTrailerSize = 32;

// Boot code regions: 0x07, 0x2E, 0x4F, 0xA2.
bool vnfuIsBootRegion(HX_UINT32 code);
// The PCI device ID of the function whose boot code a region of the adapter
// `deviceId`'s family holds (NIC, FCoE, iSCSI or FC); 0 for other regions.
HX_UINT32 vnfuBootFunctionDevice(HX_UINT32 deviceId, HX_UINT32 code);
// The boot protocol slot of a region on the family (VNFU_BOOT_*), or -1.
int vnfuBootProtocol(HX_UINT32 deviceId, HX_UINT32 code);

// Checks one component (region entry and its bytes, inside the image) for an
// adapter and records its versions: 0, or 9 when it fails its check.
HX_UINT32 vnfuValidateComponent(HX_UINT32 deviceId, HX_UINT32 ssdid, HX_UINT32 ssvid, const VNFU_ILT_REGION& region,
                                const HX_UINT8* bytes, VNFU_COMPONENT_VERSIONS* versions);

// The version bytes of a trailer component at the start of a flash region:
// the component ends where the region's erased fill (0xFF words) begins, or
// at the region's end; its trailer must carry the signature and its words
// sum to zero. False when no whole component is there.
bool vnfuRegionTrailerVersion(const HX_UINT8* region, HX_UINT32 size, HX_UINT32 signature, HX_UINT8 version[3]);

// The text after "ersion" in the first 256 bytes of an FC or FCoE firmware
// component or region (at most 23 characters); false without one.
bool vnfuFirmwareVersionText(const HX_UINT8* bytes, HX_UINT32 size, char text[24]);

}  // namespace hxm
