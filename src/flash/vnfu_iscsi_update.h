// The glue between the flash image library and an adapter: the device rows
// of the adapter's iSCSI functions, whose callbacks read and write flash
// regions, build the library's view of the flash layout from the layout
// cache, forward the library's trace lines to the trace log and read the
// running firmware version.
#pragma once

#include "hxm/hxm.h"
#include "vnfu/device_table.h"

namespace hxm {

// The opaque context the API passes into every library call: the glue reads
// the adapter handle from its first 32-bit word.
struct VNFU_ISCSI_CONTEXT {
    HX_UINT32 handle = 0;
};

// The iSCSI functions of the three families the glue serves, in the order
// they are registered.
inline constexpr HX_UINT32 kVnfuIscsiDeviceIds[3] = {0x6E22, 0x6E32, 0x6E42};

// Adds the three rows unless they are there already.
void vnfuISCSIRegisterDevices();

// The callbacks of those rows.
HX_UINT32 vnfuISCSIReadFlashRegion(void* context, HX_UINT32 region, HX_UINT32 byteCount, HX_UINT8* buffer);
HX_UINT32 vnfuISCSIWriteFlashRegion(void* context, HX_UINT32 region, HX_UINT32 byteCount, const HX_UINT8* buffer);
HX_UINT32 vnfuISCSIGetFlashLayoutTable(void* context, VNFU_FLASH_LAYOUT** layout, HX_UINT32* size);
void vnfuISCSILogMessage(HX_UINT32 level, const char* text);
HX_UINT32 vnfuISCSIGetFirmwareVersion(void* context, HX_UINT32* major, HX_UINT32* minor, HX_UINT32* subminor);

// The trace level mask of a library level: 0 and 4 flow, 1 warning, 2
// failure, 3 error; 5 (and any other) nothing.
HX_UINT32 vnfuISCSITraceLevel(HX_UINT32 libraryLevel);

}  // namespace hxm
