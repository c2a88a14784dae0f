// Adapter families by PCI device ID. Images and adapters are matched by
// family, never by exact device ID.
#pragma once

#include "hxm/hxm.h"

namespace hxm {

enum class VnfuFamily { None, Merlin, Harrier, Kestrel, Osprey };

// The adapter maker's PCI vendor ID.
inline constexpr HX_UINT16 kVnfuVendorId = 0x1F3D;

// The family of a device ID: Merlin 0x6E00-0x6E01, Harrier 0x6E20-0x6E23,
// Kestrel 0x6F31 and 0x6E30-0x6E33, Osprey 0x6E40-0x6E44.
VnfuFamily vnfuFamilyOf(HX_UINT32 deviceId);
const char* vnfuFamilyName(VnfuFamily family);
// Both device IDs lie in one family (None matches nothing).
bool vnfuSameFamily(HX_UINT32 deviceIdA, HX_UINT32 deviceIdB);

}  // namespace hxm
