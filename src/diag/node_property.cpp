// HXGetHbaDeviceNodePropertyiSCSI: the driver's node record with the port and
// PCI function numbers of this function on its board.
#include <cstring>

#include "diag/node_records.h"
#include "firmware/flash_layout.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/model.h"
#include "hxm/hxm_node.h"
#include "transport/transport.h"

namespace hxm {
namespace {

// Moves each field from its place in the driver's record to its place in the property. The two
// layouts part after byte 130: the field at 130 goes to 144, and the 256 bytes at 150 go to 164.
// Bytes the table does not name are not written, which is why the caller clears the property
// first.
void CopyDriverNode(const std::uint8_t* drv, HX_NODE_PROPERTY* p) {
    auto* out = reinterpret_cast<std::uint8_t*>(p);
    static constexpr struct {
        std::size_t to, width, from;
    } kFields[] = {{0, 128, 0},   {128, 2, 128}, {144, 4, 130}, {148, 4, 134}, {152, 4, 138},
                   {156, 4, 142}, {160, 2, 146}, {164, 256, 150}, {420, 32, 406}, {452, 2, 438}};
    for (const auto& field : kFields) std::memcpy(out + field.to, drv + field.from, field.width);
}

// The lengths must be equal too, so "6150" matches while "6150A" does not. The length is bounded
// by the field size in case the model string fills the field without a terminating zero.
bool IsSinglePortOemModel(const char* oem, std::size_t size) {
    for (const char* m : {"6110", "6150", "6160"})
        if (strnlen(oem, size) == std::strlen(m) && std::strncmp(oem, m, size) == 0) return true;
    return false;
}

}  // namespace
}  // namespace hxm

using namespace hxm;

// The driver's record comes first, then the port numbers by one of two ways, depending on the
// adapter series. If the driver query fails the property is all zeros; if only the second part
// fails, the driver's fields are filled, the port fields stay zero and the status is nonzero.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetHbaDeviceNodePropertyiSCSI(HX_UINT32 handle, HX_NODE_PROPERTY* property) {
    HX_EXPORT_FRAME(f, "HXGetHbaDeviceNodePropertyiSCSI", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(property, "property")) return f.Exit(HX_STATUS_INVALID_PARAMETER);

    std::uint8_t record[kDriverNodeRecordSize] = {};
    std::memset(static_cast<void*>(property), 0, sizeof *property);
    HX_UINT32 returned = 0;
    HX_UINT32 rc = OSD_Ioctl(handle, EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_NODE, record, sizeof record, record,
                             sizeof record, &returned, 0, 0);
    if (rc == 0 && returned < sizeof record) rc = HX_STATUS_DATA_UNDERRUN;
    if (rc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetHbaDeviceNodePropertyiSCSI: query iscsi node failed, rc = %#x\n", rc);
        return f.Leave(rc);
    }
    CopyDriverNode(record, property);

    // The transport accepted the handle, so it names an open entry.
    const GlobalDevice& device = globalDevice[handle];
    HX_UINT32 result = 0;
    if (vnutil_IsGen2OrLater(device.hbaModel)) {
        HX_BOARD_PARAMS params{};
        // Without the board parameters the numbers are not known; the query
        // then fails rather than report port 0 of a board of 0 ports.
        result = vnutil_GetHarrierParams1(handle, &params);
        if (result == 0) {
            property->PortNumber = params.BoardPortNum;
            property->PortCount = params.PhysPortCount;
            property->PCIFunction = static_cast<HX_UINT16>(params.PCIFunction);
            property->PCIFunctionCount = static_cast<HX_UINT16>(params.NumIscsiPciFuncs);
        }
    } else {
        HX_UINT8 firstMac[6] = {};
        // This series has its port worked out by comparison: NVRAM gives the MAC address of the
        // board's first port, and a match with this device's own address means port 0 and PCI
        // function 1. Any other address means port 1 and function 3.
        result = vnutil_GetHBA_NVRAM(handle, firstMac, sizeof firstMac, kGen1FirstPortMacNvram);
        if (result == 0) {
            const bool first = std::memcmp(firstMac, device.mac_addr, sizeof firstMac) == 0;
            property->PortNumber = first ? 0 : 1;
            property->PCIFunction = first ? 1 : 3;
            // One number serves as both the port count and the function count: 1 for the listed
            // models, 2 for the rest.
            const HX_UINT16 count = IsSinglePortOemModel(device.OEMModelStr, sizeof device.OEMModelStr) ? 1 : 2;
            property->PortCount = count;
            property->PCIFunctionCount = count;
        }
    }
    return f.Exit(result, "Exit: HXGetHbaDeviceNodePropertyiSCSI, rc = %#x\n", result);
}
