// The ports of a board that boot over FCoE, as the boot code information
// reports them, read through the flash library.
#include "config/boot_params.h"
#include "flash/vnfu_iscsi_update.h"
#include "ground/adapter_table.h"
#include "vnfu/port_boot_info.h"

namespace hxm {

namespace {
constexpr HX_UINT32 kMaxBoardPorts = 4;
constexpr HX_UINT32 kPortsWhenUnknown = 2;
}  // namespace

HX_UINT8 PortBootSum(HX_UINT32 handle) {
    const GlobalDevice* device = TableEntry(handle);
    if (device == nullptr) return 0;
    vnfuISCSIRegisterDevices();
    HX_UINT32 ports = device->PhysPortCount;
    if (ports > kMaxBoardPorts) ports = kPortsWhenUnknown;
    VNFU_ISCSI_CONTEXT context;
    context.handle = handle;
    HX_UINT32 sum = 0;
    for (HX_UINT32 i = 0; i < ports; ++i) {
        VNFU_PORT_BOOT_INFO info;
        vnfuGetPortBootInfo(&context, device->DeviceID, i, &info);
        sum = (sum + (i + 1) * info.FCoEBootFlag) & 0xFF;
    }
    return static_cast<HX_UINT8>(sum);
}

}  // namespace hxm
