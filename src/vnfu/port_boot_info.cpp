/*
 * Reads one port's boot settings from flash and fills the caller's record with the iSCSI flags and
 * mode and an FCoE boot flag. Three device families are accepted; all three go through the iSCSI
 * parameter region, and only Harrier goes on to an FCoE NVRAM region. On Harrier a failed iSCSI
 * read does not stop the FCoE part, but its error is kept and returned at the end. Each region
 * buffer belongs to a RegionBuffer, which frees it on every way out.
 */
#include "vnfu/port_boot_info.h"

#include <cstring>

#include "ground/core_alloc.h"
#include "ground/le.h"
#include "vnfu/device_family.h"
#include "vnfu/device_table.h"
#include "vnfu/vnfu_log.h"
#include "vnfu/vnfu_status.h"

namespace hxm {
namespace {

// The high byte of the flags word is the mode, so 0xFF00 and 0xFF describe the same out-of-range
// state.
constexpr HX_UINT32 kOutOfRangeFlags = 0xFF00;
constexpr HX_UINT8 kOutOfRangeMode = 0xFF;

// A region buffer freed when it goes out of scope.
struct RegionBuffer {
    // Filled through its address by vnfuMakeFlashRegionBuffer. The object is not to be copied,
    // since two destructors would then free the same pointer.
    HX_UINT8* data = nullptr;
    HX_UINT32 size = 0;
    ~RegionBuffer() {
        if (data != nullptr) CoreFree(data);
    }
};

}  // namespace

HX_UINT32 vnfuGetPortBootInfo(void* context, HX_UINT32 deviceId, HX_UINT32 port, VNFU_PORT_BOOT_INFO* info) {
    vnfuLog(VNFU_LOG_FLOW, "vnfuGetPortBootInfo");
    if (info == nullptr) return VNFU_STATUS_INVALID_PARAMETER;
    // Cleared before the device checks, so that every later return leaves zeros in the fields it
    // did not reach.
    std::memset(info, 0, sizeof *info);
    VNFU_DEVICE_ENTRY row;
    if (vnfuSelectDevice(deviceId, &row) != VNFU_STATUS_SUCCESS) return VNFU_STATUS_UNKNOWN_DEVICE;
    vnfuLog(VNFU_LOG_FLOW, "vnfuGetPortBootInfo: DeviceID protocol supported");
    const VnfuFamily family = vnfuFamilyOf(deviceId);
    if (family != VnfuFamily::Harrier && family != VnfuFamily::Kestrel && family != VnfuFamily::Osprey) {
        vnfuLog(VNFU_LOG_FLOW, "vnfuGetPortBootInfo: DeviceID HW not supported");
        return VNFU_STATUS_UNKNOWN_DEVICE;
    }

    HX_UINT32 status = VNFU_STATUS_SUCCESS;
    {
        RegionBuffer params;
        status = vnfuMakeFlashRegionBuffer(context, deviceId, VNFU_REGION_ISCSI_PARAMETERS, &params.size, &params.data);
        if (status != VNFU_STATUS_SUCCESS) {
            vnfuLog(VNFU_LOG_ERROR, "vnfuGetPortBootInfo: vnfuMakeFlashRegionBuffer(ISCSI_PARAMETERS) failed with error %u",
                    status);
            return status;
        }
        vnfuLog(VNFU_LOG_FLOW, "vnfuGetPortBootInfo: vnfuMakeFlashRegionBuffer(ISCSI_PARAMETERS) success");
        status = vnfuReadFlashRegion(context, row, VNFU_REGION_ISCSI_PARAMETERS, params.size, params.data);
        if (status != VNFU_STATUS_SUCCESS) {
            vnfuLog(VNFU_LOG_ERROR, "vnfuGetPortBootInfo() - vnfuReadFlashRegion(ISCSI_PARAMETERS) failed with error %u",
                    status);
            // A buffer failure above ends the call for all families, a read failure only for the
            // others: Harrier keeps the error in status and goes on to the FCoE data.
            if (family != VnfuFamily::Harrier) return status;
        } else {
            vnfuLog(VNFU_LOG_FLOW, "vnfuGetPortBootInfo: vnfuReadFlashRegion(ISCSI_PARAMETERS) success");
            if (port <= 3) {
                const HX_UINT32 at = port * kVnfuPortBlockSize + kVnfuPortFlagsOffset;
                // The word is read only where the region really holds it.
                if (static_cast<std::uint64_t>(at) + 2 <= params.size) {
                    info->ISCSIFlags = LoadLe16(params.data, at);
                    // A flags word of 0x0201 gives mode 2 before the cap below; ISCSIFlags keeps
                    // the whole word.
                    info->ISCSIBootMode = static_cast<HX_UINT8>(info->ISCSIFlags >> 8);
                } else {
                    vnfuLog(VNFU_LOG_WARNING,
                            "vnfuGetPortBootInfo() - ISCSI_PARAMETERS region of %u bytes has no block of port %u",
                            params.size, port);
                }
            } else {
                info->ISCSIFlags = kOutOfRangeFlags;
                info->ISCSIBootMode = kOutOfRangeMode;
                vnfuLog(VNFU_LOG_WARNING, "vnfuGetPortBootInfo() -  physicalPort value out of range 0..3");
            }
            // Caps the mode alone and leaves ISCSIFlags as it is. An out-of-range port also comes
            // through here, with 0xFF, and does not turn status into an error.
            if (info->ISCSIBootMode > kVnfuMaxBootMode) {
                vnfuLog(VNFU_LOG_WARNING, "vnfuGetPortBootInfo() - invalid mode - pBootInfo->ISCSIFlags = 0x%4.4x",
                        info->ISCSIFlags);
                info->ISCSIBootMode = kVnfuMaxBootMode;
            }
        }
    }
    if (family != VnfuFamily::Harrier) return status;

    const HX_UINT32 region = port == 0 ? VNFU_REGION_FCOE_NVRAM_0 : VNFU_REGION_FCOE_NVRAM_N;
    RegionBuffer nvram;
    const HX_UINT32 made = vnfuMakeFlashRegionBuffer(context, deviceId, region, &nvram.size, &nvram.data);
    if (made != VNFU_STATUS_SUCCESS) {
        vnfuLog(VNFU_LOG_ERROR,
                "vnfuGetPortBootInfo: vnfuMakeFlashRegionBuffer(HXM_OPT_ROM_REGION_HARRIER_FCOE_NVRAM_%u) failed with "
                "error %u",
                port, made);
        // The earlier iSCSI error, when there is one, takes precedence over this one.
        return status != VNFU_STATUS_SUCCESS ? status : made;
    }
    vnfuLog(VNFU_LOG_FLOW,
            "vnfuGetPortBootInfo: vnfuMakeFlashRegionBuffer(HXM_OPT_ROM_REGION_HARRIER_FCOE_NVRAM_%u success with %u "
            "bytes",
            port, nvram.size);
    const HX_UINT32 read = vnfuReadFlashRegion(context, row, region, nvram.size, nvram.data);
    if (read != VNFU_STATUS_SUCCESS) {
        vnfuLog(VNFU_LOG_ERROR,
                "vnfuGetPortBootInfo() - vnfuReadFlashRegion(HXM_OPT_ROM_REGION_HARRIER_FCOE_NVRAM_%u) failed with "
                "error %u",
                port, read);
        return status != VNFU_STATUS_SUCCESS ? status : read;
    }
    vnfuLog(VNFU_LOG_FLOW, "vnfuGetPortBootInfo: vnfuReadFlashRegion(HXM_OPT_ROM_REGION_HARRIER_FCOE_NVRAM_%u) success",
            port);
    // A region too small for the word leaves FCoEBootFlag at the 0 set by the memset, with no
    // change to the status.
    if (nvram.size >= kVnfuHostParamBlock + 2) {
        const HX_UINT16 host = LoadLe16(nvram.data, kVnfuHostParamBlock);
        vnfuLog(VNFU_LOG_FLOW, "vnfuGetPortBootInfo: Port%u, hostParamBlock=%4.4X", port, host);
        if ((host & kVnfuFcoeBootBit) != 0) info->FCoEBootFlag = 1;
    }
    return status;
}

}  // namespace hxm
