// The target ID map: one byte per target ID telling whether it has an active
// RAM entry and a valid flash entry.
#include <algorithm>
#include <cstring>

#include "config/ddb_flash.h"
#include "config/ddb_ram.h"
#include "ground/export_frame.h"

namespace hxm {
namespace {

// Builds a byte map indexed by target ID, in which one bit marks an active RAM entry and another a
// valid flash entry. The RAM pass follows the firmware's chain of valid entries through
// vnutil_GetDDBEntryPassthru. The flash pass then runs a chunked scan whose callbacks add their
// bit to the same map. Both passes only OR bits in, so the map must be cleared before the first,
// and both ignore IDs beyond the caller's entry count.
constexpr HX_UINT32 kMapRowLength = 10;

HX_UINT32 MarkRamEntries(ExportFrame& f, HX_UINT32 n, HX_UINT8* map) {
    HX_UINT32 counted = 0;
    HX_UINT32 next = 0;
    // The firmware's chain cannot name more entries than RAM holds.
    for (HX_UINT32 pass = 0; pass < f.Device()->maxRamDDBs; ++pass) {
        // Zeroed on every pass, so DDB_DISABLED is clear when the read consults Options and
        // nothing carries over from the previous entry.
        DDB_ENTRY entry{};
        HX_UINT32 valid = 0;
        const HX_UINT32 rc = vnutil_GetDDBEntryPassthru(f.Handle(), &entry, next, &valid);
        if (rc != 0) {
            f.Trace(HX_TRACE_ERROR, "HXGetTargetIDList - Error Getting Ram DDB ID=%d, Error=0x%x (%s)\n",
                    static_cast<int>(next), rc, HXGetErrorStringiSCSI(rc));
            break;
        }
        if (entry.State != 0 && entry.TID < n) {
            map[entry.TID] |= TARGET_MAP_RAM;
            ++counted;
        }
        // The firmware's own count ends the walk before the pass limit does; a count of 0 ends it
        // after the first read.
        if (counted >= valid) break;
        next = entry.NextValidTID;
    }
    return counted;
}

void TraceMap(ExportFrame& f, HX_UINT32 n, const HX_UINT8* map) {
    // The format takes ten values, so a row is printed only if all ten lie inside the map: n = 25
    // prints rows 0 and 10.
    for (HX_UINT32 row = 0; row + kMapRowLength <= n; row += kMapRowLength) {
        const HX_UINT8* m = map + row;
        f.Trace(HX_TRACE_INFO, "TID=%.3d : %x : %x : %x : %x : %x : %x : %x : %x : %x : %x\n", static_cast<int>(row),
                m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9]);
    }
}

}  // namespace
}  // namespace hxm

using namespace hxm;

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetTargetIDList(HX_UINT32 handle, TARGET_ID_LIST* list) {
    HX_EXPORT_FRAME(f, "HXGetTargetIDList", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    const GlobalDevice& device = *f.Device();
    if (!vnutil_IsGen2OrLater(device.hbaModel)) {
        f.Trace(HX_TRACE_ERROR, "HXGetTargetIDList: Model not supported (Must be VNE6Bxx or newer), model = %#x\n",
                device.hbaModel);
        return f.Exit(HX_STATUS_MODEL_NOT_SUPPORTED);
    }
    if (list == nullptr || list->NumEntries == 0) {
        f.Trace(HX_TRACE_WARNING, "HXGetTargetIDList: Null Target List Info Structure\n");
        return f.Exit(HX_STATUS_INVALID_PARAMETER);
    }
    const HX_UINT32 n = list->NumEntries;
    HX_UINT8* map = list->TargetMap;
    // The caller must provide at least NumEntries bytes of TargetMap.
    std::memset(map, 0, n);

    const HX_UINT32 ramCount = MarkRamEntries(f, n, map);

    // Only this port's flash table is scanned, and only as far as the map reaches.
    HX_UINT32 flashCount = 0;
    FlashScan scan;
    // Rounds up to whole chunks: for n = 100 and a larger flash table, (100 + 31) / 32 gives 4
    // chunks, which cover IDs 0 to 127.
    scan.chunkCount = (std::min(n, device.maxFlashDDBs) + kDdbsPerChunk - 1) / kDdbsPerChunk;
    scan.caller = FlashScanCaller::TargetIdList;
    scan.onValid = [&](HX_UINT32 tid, const std::uint8_t*) {
        // The last chunk can reach past the map, as with IDs 100 to 127 when n is 100.
        if (tid >= n) return;
        map[tid] |= TARGET_MAP_FLASH;
        ++flashCount;
    };
    scan.onChunk = [&](HX_UINT32 chunk, HX_UINT32 validInChunk) {
        f.Trace(HX_TRACE_INFO,
                "HXGetTargetIDList (via Standard Flash, not ILDAPI) chunk#=%d, numDDBsInThisChunck=%d, "
                "TotalFlashDDBsSoFar=%d, maskAllFlashRead=0x%x\n",
                static_cast<int>(chunk), static_cast<int>(validInChunk), static_cast<int>(flashCount),
                featureMask2.load() & kMaskAllFlashRead);
    };
    const HX_UINT32 rc = RunFlashScan(handle, scan);

    f.Trace(HX_TRACE_INFO, "HXGetTargetIDList - Discovered  %d RAM Tgts, %d Flash Tgts\n", static_cast<int>(ramCount),
            static_cast<int>(flashCount));
    f.Trace(HX_TRACE_INFO, "Discovered Target Map - RAM Tgt mask=0x%x, Flash Tgt mask=0x%x:\n", TARGET_MAP_RAM,
            TARGET_MAP_FLASH);
    TraceMap(f, n, map);
    return f.Exit(rc);
}
