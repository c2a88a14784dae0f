// HXGetHbaDeviceDriverPropertyiSCSI: the driver's own record, passed on as
// the driver reports it.
#include <cstddef>
#include <cstring>

#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "hxm/hxm_props.h"
#include "osdep/osd.h"
#include "transport/transport.h"

namespace hxm {
namespace {

// Fetches one 200-byte record from the driver with a query ioctl and unpacks it into the caller's
// property. The export turns away bad arguments first, then opens its frame, and only then clears
// the property and asks the driver. Integers are read as little-endian at the offset the property
// structure itself gives each field, so the structure's layout doubles as the layout of the
// record. When the ioctl fails, the caller gets the error code and a cleared property.
constexpr HX_UINT32 kDriverRecordSize = 200;
// Only the total size is checked here: fields swapped or resized within the 200 bytes still
// compile, but would then be read from other bytes of the record.
static_assert(sizeof(HX_DRIVER_PROPERTY) == kDriverRecordSize);

// The driver's fields, bytes 0 to 167, at the same offsets in the property.
void CopyDriverRecord(const HX_UINT8* r, HX_DRIVER_PROPERTY* p) {
    std::memcpy(p->DriverVersion, r, sizeof p->DriverVersion);
    p->InterfaceVersion = LoadLe16(r, offsetof(HX_DRIVER_PROPERTY, InterfaceVersion));
    p->DriverWord130 = LoadLe16(r, offsetof(HX_DRIVER_PROPERTY, DriverWord130));
    p->DriverWord132 = LoadLe16(r, offsetof(HX_DRIVER_PROPERTY, DriverWord132));
    p->DriverWord134 = LoadLe16(r, offsetof(HX_DRIVER_PROPERTY, DriverWord134));
    p->DriverDword136 = LoadLe32(r, offsetof(HX_DRIVER_PROPERTY, DriverDword136));
    p->DriverDword140 = LoadLe32(r, offsetof(HX_DRIVER_PROPERTY, DriverDword140));
    p->DriverWord144 = LoadLe16(r, offsetof(HX_DRIVER_PROPERTY, DriverWord144));
    p->DriverWord146 = LoadLe16(r, offsetof(HX_DRIVER_PROPERTY, DriverWord146));
    p->DriverDword148 = LoadLe32(r, offsetof(HX_DRIVER_PROPERTY, DriverDword148));
    p->DriverDword152 = LoadLe32(r, offsetof(HX_DRIVER_PROPERTY, DriverDword152));
    p->DriverDword156 = LoadLe32(r, offsetof(HX_DRIVER_PROPERTY, DriverDword156));
    p->DriverDword160 = LoadLe32(r, offsetof(HX_DRIVER_PROPERTY, DriverDword160));
    p->DriverDword164 = LoadLe32(r, offsetof(HX_DRIVER_PROPERTY, DriverDword164));
}

}  // namespace
}  // namespace hxm

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetHbaDeviceDriverPropertyiSCSI(HX_UINT32 handle,
                                                                       HX_DRIVER_PROPERTY* property) {
    using namespace hxm;
    // Both checks come before the mutex.
    if (property == nullptr) {
        HXTRACE(handle, HX_TRACE_ENTER,
                "Enter/Exit: HXGetHbaDeviceDriverPropertyiSCSI - ERROR - Invalid NULL Input Parameter\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    if (!IsValidHandle(handle)) {
        HXTRACE(handle, HX_TRACE_ENTER,
                "Enter/Exit: HXGetHbaDeviceDriverPropertyiSCSI - ERROR - Invalid Handle Input Parameter\n");
        return HX_STATUS_INVALID_HANDLE;
    }

    HX_EXPORT_FRAME(f, "HXGetHbaDeviceDriverPropertyiSCSI", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;

    HX_UINT8 record[kDriverRecordSize] = {};
    // Cleared only after Begin has succeeded, so the earlier returns leave the caller's property
    // untouched.
    std::memset(property, 0, sizeof *property);
    HX_UINT32 returned = 0;
    // The one buffer is both request and reply, so the driver is sent 200 zero bytes.
    const HX_UINT32 rc = OSD_Ioctl(handle, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, record, sizeof record, record,
                                   sizeof record, &returned, 0, 0);
    if (rc == 0) CopyDriverRecord(record, property);
    property->Reserved168 = 0;
    return f.Exit(rc);
}
