// HXGetDiscPortalPropertyiSCSI and HXGetDiscNodePropertyiSCSI: the portal and
// node of a target entry, the driver's view merged with the firmware's
// target entry.
#include <cstring>
#include <limits>

#include "config/ddb_ram.h"
#include "diag/node_records.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "hxm/hxm_node.h"
#include "hxm/hxm_targets.h"
#include "transport/transport.h"

namespace hxm {
namespace {

// The driver takes the entry index as the 16-bit Instance: a larger index
// would name another entry.
bool IndexFits(ExportFrame& f, HX_UINT32 index) {
    // 65535 is the last index that passes. 65536 would be cut to 0 by the 16-bit cast in the
    // queries below and would return entry 0 under the wrong index.
    if (index <= std::numeric_limits<HX_UINT16>::max()) return true;
    f.Trace(HX_TRACE_WARNING, "%s: target entry index %u out of range\n", f.Name(), index);
    return false;
}

}  // namespace
}  // namespace hxm

using namespace hxm;

// Fills the property from two sources in turn. The driver query must succeed before a byte of the
// property is written; the firmware entry then adds the address and the count. If only the second
// read fails, the caller gets a nonzero status together with the driver's fields already in place.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetDiscPortalPropertyiSCSI(HX_UINT32 handle, HX_UINT32 /*unused1*/,
                                                                   HX_UINT32 index, HX_UINT32 /*unused2*/,
                                                                   HX_DISC_PORTAL_PROPERTY* property) {
    constexpr const char* kExit = "Exit: HXGetDiscPortalPropertyiSCSI, rc = %#x\n";
    HX_EXPORT_FRAME(f, "HXGetDiscPortalPropertyiSCSI", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(property, "property")) return f.Exit(HX_STATUS_INVALID_PARAMETER, kExit, HX_STATUS_INVALID_PARAMETER);
    if (!IndexFits(f, index)) return f.Exit(HX_STATUS_INVALID_PARAMETER, kExit, HX_STATUS_INVALID_PARAMETER);

    std::uint8_t record[kDriverDiscPortalSize] = {};
    HX_UINT32 returned = 0;
    HX_UINT32 rc = OSD_Ioctl(handle, EXT_CC_QUERY, EXT_SC_QUERY_DISC_ISCSI_PORTAL, record, sizeof record, record,
                             sizeof record, &returned, static_cast<HX_UINT16>(index), 0);
    // A reply that reports success but is too short becomes an error here. Otherwise the zeros the
    // record started with would pass for data in the part that was not filled.
    if (rc == 0 && returned < sizeof record) rc = HX_STATUS_DATA_UNDERRUN;
    if (rc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetDiscPortalPropertyiSCSI: query disc portal failed, rc = %#x\n", rc);
        return f.Leave(rc);
    }
    auto* out = reinterpret_cast<std::uint8_t*>(property);
    // The three copies use the same offset on both sides and cover bytes 16-17 and 22-151. Bytes
    // 0-15 and 20-21 are left to the firmware entry below, and bytes 18-19 keep what the caller
    // had there.
    std::memcpy(out + 16, record + 16, 2);
    std::memcpy(out + 22, record + 22, 128);
    std::memcpy(out + 150, record + 150, 2);

    DDB_ENTRY entry{};
    HX_UINT32 validCount = 0;
    const HX_UINT32 entryRc = vnutil_GetDDBEntryPassthru(handle, &entry, index, &validCount);
    if (entryRc != 0) {
        // The entry's address and the count are not known: they stay as the
        // caller had them, and the status says so.
        f.Trace(HX_TRACE_ERROR, "HXGetDiscPortalPropertyiSCSI: GetDDBEntrypassthru failed, rc = %#x\n", entryRc);
    } else {
        std::memcpy(out, entry.TargetAddr.IPAddress, 16);
        StoreLe16(out, 20, static_cast<HX_UINT16>(validCount));
    }
    // The driver query is known to have succeeded at this point, so the entry read alone decides
    // the status.
    return f.Exit(entryRc, kExit, entryRc);
}

// Unlike the portal call, this one goes on after a failed driver query: the driver's fields are
// then delivered as zeros and the firmware entry is still read. A nonzero status can therefore
// come with a partly filled property.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetDiscNodePropertyiSCSI(HX_UINT32 handle, HX_UINT32 /*unused1*/,
                                                                 HX_UINT32 index, HX_UINT32 /*unused2*/,
                                                                 HX_DISC_NODE_PROPERTY* property) {
    constexpr const char* kExit = "Exit: HXGetDiscNodePropertyiSCSI, rc = %#x\n";
    HX_EXPORT_FRAME(f, "HXGetDiscNodePropertyiSCSI", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(property, "property")) return f.Exit(HX_STATUS_INVALID_PARAMETER, kExit, HX_STATUS_INVALID_PARAMETER);
    if (!IndexFits(f, index)) return f.Exit(HX_STATUS_INVALID_PARAMETER, kExit, HX_STATUS_INVALID_PARAMETER);

    std::uint8_t record[kDriverDiscNodeSize] = {};
    HX_UINT32 returned = 0;
    HX_UINT32 queryRc = OSD_Ioctl(handle, EXT_CC_QUERY, EXT_SC_QUERY_DISC_ISCSI_NODE, record, sizeof record, record,
                                  sizeof record, &returned, static_cast<HX_UINT16>(index), 0);
    if (queryRc == 0 && returned < sizeof record) queryRc = HX_STATUS_DATA_UNDERRUN;
    if (queryRc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetDiscNodePropertyiSCSI: query disc node failed, rc = %#x\n", queryRc);
        // A failed or short query may have left part of a reply in the record. Clearing it makes
        // the copy and the trace below work on zeros, not on half a record.
        std::memset(record, 0, sizeof record);
    }
    auto* out = reinterpret_cast<std::uint8_t*>(property);
    static constexpr struct {
        std::size_t at, width;
    } kFields[] = {{0, 2}, {2, 2}, {4, 2}, {6, 16}, {22, 2}, {26, 256}, {282, 32}, {314, 2}, {326, 2}, {328, 2}, {330, 2}};
    for (const auto& field : kFields) std::memcpy(out + field.at, record + field.at, field.width);
    const std::uint8_t* ip = record + kDiscNodeAddress;
    // The precision bounds the name to its field, so the trace does not depend on a terminating
    // zero in the record.
    f.Trace(HX_TRACE_ERROR,
            "***Driver_DDB_HXGetDiscNodePropertyiSCSI::EXT_SC_QUERY_DISC_ISCSI_NODE: iSCSIName:%.*s "
            "IP=%02d.%02d.%02d.%02d\n",
            static_cast<int>(kDiscNodeNameSize), reinterpret_cast<const char*>(record + kDiscNodeName), ip[0], ip[1],
            ip[2], ip[3]);

    // Zeroed because the trace below prints from the entry before the status of the read is acted
    // on.
    DDB_ENTRY entry{};
    const HX_UINT32 entryRc = vnutil_GetDDBEntryPassthru(handle, &entry, index, nullptr);
    if (entryRc != 0)
        f.Trace(HX_TRACE_ERROR, "HXGetDiscNodePropertyiSCSI: GetDDBEntrypassthru failed, rc = %#x\n", entryRc);
    const std::uint8_t* e = Bytes(&entry);
    const std::uint8_t* eip = entry.TargetAddr.IPAddress;
    f.Trace(HX_TRACE_ERROR,
            "***FW_DDB_HXGetDiscNodePropertyiSCSI::vnutil_GetDDBEntryPassthru: iSCSIName:%.*s, "
            "IP=%02d.%02d.%02d.%02d\n",
            static_cast<int>(sizeof entry.TargetName), reinterpret_cast<const char*>(entry.TargetName), eip[0], eip[1],
            eip[2], eip[3]);
    if (entryRc == 0) {
        // This runs after the table copy, so the firmware's bytes win wherever the two ranges
        // meet.
        std::memcpy(out + kDiscNodeDdbBytesAt, e + kDdbNodeBytesFirst, kDdbNodeBytesEnd - kDdbNodeBytesFirst);
        // The last three fields of the table hold the driver's values up to here. They are
        // replaced by 0xFFFF when the entry is disabled or in a state other than logged in; one of
        // the two is enough. If the entry could not be read, the driver's values stand.
        if ((entry.Options & DDB_DISABLED) != 0 || entry.State != kDdbStateLoggedIn) {
            StoreLe16(out, 326, 0xFFFF);
            StoreLe16(out, 328, 0xFFFF);
            StoreLe16(out, 330, 0xFFFF);
        }
    }
    // A failed driver query is the first failure and is not hidden by a
    // good entry read.
    const HX_UINT32 result = queryRc != 0 ? queryRc : entryRc;
    return f.Exit(result, kExit, result);
}
