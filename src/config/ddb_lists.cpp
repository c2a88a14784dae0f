// Lists of target entries: the active RAM entries along the firmware's chain
// of next valid entries, and the valid flash entries by a chunked scan.
#include <cstring>

#include "config/ddb_flash.h"
#include "config/ddb_ram.h"
#include "config/ddb_translate.h"
#include "ground/export_frame.h"

namespace hxm {
namespace {

// The caller must limit n to the records the list can hold, since *count may exceed the capacity.
// The name is printed with a limit of 256 characters, so a name without a terminator does not run
// on further.
void TraceElements(ExportFrame& f, const DDB_ENTRY* list, HX_UINT32 n) {
    for (HX_UINT32 i = 0; i < n; ++i) {
        const DDB_ENTRY& e = list[i];
        const HX_UINT8* ip = e.TargetAddr.IPAddress;
        f.Trace(HX_TRACE_INFO,
                "Count=%.3d : TID=%.3d, State=%d, TypeIP=%d IP=%d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d : "
                "iSCSI Name=%.256s\n",
                static_cast<int>(i), static_cast<int>(e.TID), static_cast<int>(e.State),
                static_cast<int>(e.TargetAddr.Type), ip[0], ip[1], ip[2], ip[3], ip[4], ip[5], ip[6], ip[7], ip[8],
                ip[9], ip[10], ip[11], ip[12], ip[13], ip[14], ip[15], reinterpret_cast<const char*>(e.TargetName));
    }
}

}  // namespace
}  // namespace hxm

using namespace hxm;

extern "C" {

// Starts at target ID 0 and follows NextValidTID from entry to entry. Counting goes on from the
// value the caller left in *count, so it must be 0 for a full list: with 3 on entry and 3 valid
// entries, the walk would stop after its first read.
HXM_API HX_UINT32 HXM_CALL HXGetRamDDBs(HX_UINT32 handle, HX_UINT32* count, HX_UINT32 bufferSize,
                                        DDB_ENTRY* buffer) {
    HX_EXPORT_FRAME(f, "HXGetRamDDBs", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(count, "count")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    // Only whole records count: room for two and a half gives a capacity of 2, and less than one
    // record is refused below.
    const HX_UINT32 capacity = bufferSize / static_cast<HX_UINT32>(kDdbEntryRecordSize);
    if (buffer == nullptr || capacity == 0) {
        f.Trace(HX_TRACE_WARNING, "HXGetRamDDBs: Null Target List Info Structure or buffer size too small\n");
        return f.Exit(HX_STATUS_INVALID_PARAMETER);
    }
    std::memset(buffer, 0, bufferSize);

    const HX_UINT32 maxRam = f.Device()->maxRamDDBs;
    HX_UINT32 rc = 0;
    HX_UINT32 next = 0;
    // The limit of maxRamDDBs passes ends the walk even if the chain of next entries runs in a
    // circle.
    for (HX_UINT32 pass = 0; pass < maxRam; ++pass) {
        DDB_ENTRY entry{};
        HX_UINT32 valid = 0;
        rc = vnutil_GetDDBEntryPassthru(handle, &entry, next, &valid);
        if (rc != 0) {
            f.Trace(HX_TRACE_ERROR, "HXGetRamDDBs - Error Getting Ram DDB ID=%d, Error=0x%x (%s)\n",
                    static_cast<int>(next), rc, HXGetErrorStringiSCSI(rc));
            // Records gathered before the failure stay in the buffer and in *count, and the error
            // is still returned at the end.
            break;
        }
        // An inactive entry is neither stored nor counted, but its NextValidTID is still followed.
        if (entry.State != 0) {
            // Stored only while the buffer has room, whatever *count came in as.
            if (*count < capacity) buffer[*count] = entry;
            ++*count;
        }
        // Stops once as many active entries are counted as the firmware reports valid, or when the
        // buffer is full. Unlike the flash list, this one does not go on to count entries that
        // found no room.
        if (*count >= valid || *count >= capacity) break;
        next = entry.NextValidTID;
    }
    f.Trace(HX_TRACE_INFO, "HXGetRamDDBs - Discovered  %d RAM Tgts\n", static_cast<int>(*count));
    TraceElements(f, buffer, *count < capacity ? *count : capacity);
    return f.Exit(rc);
}

HXM_API HX_UINT32 HXM_CALL HXGetFlashDDBs(HX_UINT32 handle, HX_UINT32* count, HX_UINT32 bufferSize,
                                          DDB_ENTRY* buffer) {
    HX_EXPORT_FRAME(f, "HXGetFlashDDBs", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(count, "count")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    const GlobalDevice& device = *f.Device();
    // RunFlashScan reads by raw flash address only, so adapters before the second series are
    // turned away here.
    if (!vnutil_IsGen2OrLater(device.hbaModel)) {
        f.Trace(HX_TRACE_ERROR, "HXGetFlashDDBs: Model not supported (Must be VNE6Bxx or newer), model = %#x\n",
                device.hbaModel);
        return f.Exit(HX_STATUS_MODEL_NOT_SUPPORTED);
    }
    const HX_UINT32 capacity = bufferSize / static_cast<HX_UINT32>(kDdbEntryRecordSize);
    if (buffer == nullptr || capacity == 0) {
        f.Trace(HX_TRACE_WARNING, "HXGetFlashDDBs: Null Target List Info Structure or buffer size too small\n");
        return f.Exit(HX_STATUS_INVALID_PARAMETER);
    }
    std::memset(buffer, 0, bufferSize);

    FlashScan scan;
    // Rounding down keeps each chunk within this port's maxFlashDDBs entries.
    scan.chunkCount = device.maxFlashDDBs / kDdbsPerChunk;
    scan.caller = FlashScanCaller::FlashDdbs;
    // Used for the trace alone; RunFlashScan gets the port's offset from TargetEntryAddress.
    const HX_UINT32 portOffset = device.physicalPortNum != 0 ? device.maxFlashDDBs * kFwDdbFlashSize : 0;
    f.Trace(HX_TRACE_INFO, "HXGetFlashDDBs (via Standard Flash, not ILDAPI) portOffset=0x%x, numFlashReads=%d, featureMask2=0x%x\n",
            portOffset, static_cast<int>(scan.chunkCount), featureMask2.load());
    const bool ipv6 = IsIpv6CapableModel(device.hbaModel);
    // Runs inside RunFlashScan for each valid entry, in rising target ID order. The captured
    // references are sound because the scan ends before this function returns.
    scan.onValid = [&](HX_UINT32 tid, const std::uint8_t* fw) {
        if (*count < capacity) {
            DDB_ENTRY& out = buffer[*count];
            out = DDB_ENTRY{};
            DdbFirmwareToApi(ipv6, fw, &out, false);
            // The TID is the entry's position in flash and replaces whatever the translation left
            // there.
            out.TID = tid;
        }
        // Counting goes on past the capacity, so the caller learns the size needed: with room for
        // 10 records and 14 valid entries, 10 are stored and *count is 14 if it began at 0.
        ++*count;
    };
    const HX_UINT32 rc = RunFlashScan(handle, scan);

    if (*count > capacity) {
        f.Trace(HX_TRACE_INFO,
                "HXGetFlashDDBs ***NOTE: Discovered  %d Flash DDBs, but buffer Only Allocated for %d DDBs. **RETURNED "
                "DDB LIST TRUNCATED\n",
                static_cast<int>(*count), static_cast<int>(capacity));
    } else {
        f.Trace(HX_TRACE_INFO, "HXGetFlashDDBs ***NOTE: Discovered  %d Flash DDBs, buffer Allocated for %d DDBs.\n",
                static_cast<int>(*count), static_cast<int>(capacity));
    }
    // *count may now exceed the buffer, so the trace is limited to the records really stored.
    TraceElements(f, buffer, *count < capacity ? *count : capacity);
    // If a chunk could not be read, this is the error of that read, while the entries found before
    // it remain in the buffer.
    return f.Exit(rc);
}

}  // extern "C"
