/*
 * Sorts PCI device IDs into families by fixed ranges, on which the component checks and the
 * firmware version lookup branch. An ID in a gap, such as 0x6E02, belongs to None.
 */
#include "vnfu/device_family.h"

namespace hxm {

VnfuFamily vnfuFamilyOf(HX_UINT32 deviceId) {
    if (deviceId >= 0x6E00 && deviceId <= 0x6E01) return VnfuFamily::Merlin;
    if (deviceId >= 0x6E20 && deviceId <= 0x6E23) return VnfuFamily::Harrier;
    if (deviceId == 0x6F31 || (deviceId >= 0x6E30 && deviceId <= 0x6E33)) return VnfuFamily::Kestrel;
    if (deviceId >= 0x6E40 && deviceId <= 0x6E44) return VnfuFamily::Osprey;
    return VnfuFamily::None;
}

const char* vnfuFamilyName(VnfuFamily family) {
    switch (family) {
        case VnfuFamily::Merlin: return "Merlin";
        case VnfuFamily::Harrier: return "Harrier";
        case VnfuFamily::Kestrel: return "Kestrel";
        case VnfuFamily::Osprey: return "Osprey";
        case VnfuFamily::None: break;
    }
    return "unknown";
}

bool vnfuSameFamily(HX_UINT32 deviceIdA, HX_UINT32 deviceIdB) {
    VnfuFamily family = vnfuFamilyOf(deviceIdA);
    // Without the None test, two unknown IDs would count as one family, since both map to None.
    return family != VnfuFamily::None && family == vnfuFamilyOf(deviceIdB);
}

}  // namespace hxm
