// The raw version bytes of the components of an image (or of an adapter's
// flash), as the component checks collect them and the VPD rewrite and the
// version reports use them.
#pragma once

#include <cstddef>

#include "hxm/hxm.h"

namespace hxm {

// Boot code protocols and the images of a chain that carry a boot version.
inline constexpr unsigned VNFU_BOOT_NIC = 0;
inline constexpr unsigned VNFU_BOOT_ISCSI = 1;
inline constexpr unsigned VNFU_BOOT_FC = 2;
inline constexpr unsigned VNFU_BOOT_FCOE = 3;
inline constexpr unsigned kVnfuBootProtocols = 4;

inline constexpr unsigned VNFU_BOOT_X86 = 0;
inline constexpr unsigned VNFU_BOOT_FCODE = 1;
inline constexpr unsigned VNFU_BOOT_EFI = 2;
inline constexpr unsigned kVnfuBootImages = 3;

#pragma pack(push, 1)
struct VNFU_COMPONENT_VERSIONS {
    HX_UINT8 mpiFirmware[3];      // management processor firmware
    HX_UINT8 fcFirmware[3];       // FC firmware (FC/FCoE firmware of the VPD's V3)
    HX_UINT8 fcoeFirmware[3];
    HX_UINT8 bootLoader[3];       // major, minor, subminor of each
    HX_UINT8 crbInit[3];
    HX_UINT8 pegTune[3];
    HX_UINT8 adapterFirmware[3];
    HX_UINT8 image[3];            // the image (package) version
    HX_UINT8 boot[kVnfuBootProtocols][kVnfuBootImages][2];  // (major, minor) of each boot image
    HX_UINT8 reserved[60];
};
#pragma pack(pop)
static_assert(sizeof(VNFU_COMPONENT_VERSIONS) == 108);
static_assert(offsetof(VNFU_COMPONENT_VERSIONS, boot) == 24);
static_assert(offsetof(VNFU_COMPONENT_VERSIONS, reserved) == 48);

}  // namespace hxm
