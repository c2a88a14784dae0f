// The entry as it will be after the next firmware start: the RAM entry
// overlaid with its flash copy, read from the adapter or from lists the
// caller read before.
#include <cstring>

#include "config/ddb_flash.h"
#include "config/ddb_ram.h"
#include "config/ddb_translate.h"
#include "firmware/data_passthru.h"
#include "firmware/scratch_buffer.h"
#include "ground/export_frame.h"
#include "ground/trace.h"

namespace hxm {
namespace {

// The flash index of a RAM entry: its own FlashDDBIndex when that names a
// flash copy (skip set: the RAM entry keeps its own address and name),
// else the target ID.
struct FlashIndex {
    HX_UINT32 index;
    bool skip;
};
// If entry 40 has FlashDDBIndex 12 and that names a flash copy, the result is {12, true}; without
// a flash copy it is {40, false}. Both exports must still compare the index with maxFlashDDBs,
// since it can come straight from the record.
FlashIndex FlashIndexOf(const DDB_ENTRY& entry, HX_UINT32 tid) {
    if (!IsNoFlashIndex(entry.FlashDDBIndex)) return {entry.FlashDDBIndex, true};
    return {tid, false};
}

// Lays the flash copy over the RAM entry already in *entry. When the flash entry has no valid
// cookie, *entry stays as it was and the result is still 0, so success does not tell whether an
// overlay took place.
HX_UINT32 OverlayFlashCopy(ExportFrame& f, DDB_ENTRY* entry, const FlashIndex& flash) {
    const HX_UINT32 handle = f.Handle();
    const GlobalDevice& device = *f.Device();
    const bool ipv6 = IsIpv6CapableModel(device.hbaModel);
    ScratchBuffer copy(kFwDdbFlashSize);
    if (!copy) return HX_STATUS_NO_MEMORY;
    // This is the inverse of UsesRelativeFlash in ddb_flash.cpp, so the copy is read by the same
    // route a save would write it.
    if (vnutil_IsGen2OrLater(device.hbaModel) && (FeatureMask1.load() & kFeature1RelativeFlashDdb) == 0) {
        f.Trace(HX_TRACE_INFO, "HXGetInitialDDBEntry(), read Flash DDB via Raw Flash (new gen Std)\n");
        HX_UINT32 address = 0;
        HX_UINT32 rc = TargetEntryAddress(handle, flash.index, static_cast<HX_UINT32>(kFwDdbFlashSize), &address);
        if (rc == 0) {
            rc = GetDataPassthru(handle, HX_DATA_RAW_FLASH, static_cast<HX_UINT32>(kFwDdbFlashSize), 0, address,
                                 copy.data());
        }
        if (rc != 0) {
            f.Trace(HX_TRACE_ERROR, "Error Reading HXGetInitialDDBEntry() DDBs in Flash, status=0x%x\n", rc);
            return rc;
        }
        if (IsValidFlashEntry(copy.data())) {
            DdbFirmwareToApi(ipv6, copy.data(), entry, false);
            // The entry now carries its flash position: a request for target ID 40 whose copy is
            // at index 12 comes back with TID 12.
            entry->TID = flash.index;
        }
        return 0;
    }
    f.Trace(HX_TRACE_INFO, "HXGetInitialDDBEntry(), read Flash DDB via relative Flash (old Gen1 Std)\n");
    if (const HX_UINT32 rc = vnutil_GetFLASHDDB(handle, copy.data(), flash.index, 1); rc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetInitialDDBEntry: get passthru failed.\n");
        return rc;
    }
    if (IsValidFlashEntry(copy.data())) DdbFirmwareToApi(ipv6, copy.data(), entry, flash.skip);
    return 0;
}

// The found RAM copy's address type made consistent with its options.
void NormaliseAddressType(DDB_ENTRY* entry) {
    // Either sign of IPv6 is enough, the option bit or a nonzero type, and any nonzero type
    // becomes 1.
    if ((entry->Options & DDB_IPV6) != 0 || entry->TargetAddr.Type != 0) {
        entry->TargetAddr.Type = 1;
    } else {
        entry->TargetAddr.Type = 0;
        // An IPv4 address uses the first four bytes; the rest is cleared so that no leftovers
        // remain behind it.
        std::memset(entry->TargetAddr.IPAddress + 4, 0, sizeof entry->TargetAddr.IPAddress - 4);
    }
}

}  // namespace
}  // namespace hxm

using namespace hxm;

extern "C" {

HXM_API HX_UINT32 HXM_CALL HXGetInitialDDBEntry(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 tid,
                                                HX_UINT32 /*unused*/) {
    HX_EXPORT_FRAME(f, "HXGetInitialDDBEntry", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(entry, "entry")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    // The RAM entry must be read first: it supplies FlashDDBIndex for the lookup and the values
    // that remain when flash holds no valid copy.
    if (const HX_UINT32 rc = HXGetDDBEntry(handle, entry, tid); rc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetInitialDDBEntry: get ddb entry failed, ret = %x.\n", rc);
        return f.Exit(rc);
    }
    const FlashIndex flash = FlashIndexOf(*entry, tid);
    // Without this check a FlashDDBIndex past the table could address entries beyond this port's
    // own.
    if (flash.index >= f.Device()->maxFlashDDBs) {
        f.Trace(HX_TRACE_ERROR, "HXGetInitialDDBEntry: max ddbs exceeded.\n");
        return f.Exit(HX_STATUS_INVALID_PARAMETER);
    }
    return f.Exit(OverlayFlashCopy(f, entry, flash));
}

// Finds the RAM record for *tid in ramList, moves on past inactive ones, and overlays the
// flashList record with the same TID. *tid is both input and output: it ends as the target ID
// actually used, so a caller can walk the list with it.
HXM_API HX_UINT32 HXM_CALL HXGetInitialDDBEntryV2(HX_UINT32 handle, DDB_ENTRY* ramEntry, DDB_ENTRY* initialEntry,
                                                  HX_UINT32* tid, HX_UINT32 ramCount, HX_UINT32 flashCount,
                                                  DDB_ENTRY* ramList, DDB_ENTRY* flashList) {
    // Works on the caller's lists only: no lock.
    HX_EXPORT_FRAME(f, "HXGetInitialDDBEntryV2", handle);
    f.Enter();
    if (ramEntry == nullptr || initialEntry == nullptr || tid == nullptr || ramList == nullptr ||
        flashList == nullptr || ramCount == 0 || flashCount == 0) {
        f.Trace(HX_TRACE_WARNING, "HXGetInitialDDBEntryV2: Null Input DDB Lists or Size specified as zero.\n");
        return f.Exit(HX_STATUS_INVALID_PARAMETER);
    }
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    // The outputs are cleared before the search, so they are zero when nothing is found. They must
    // therefore not point into the lists, or the clearing would wipe a record about to be
    // searched.
    std::memset(ramEntry, 0, sizeof *ramEntry);
    std::memset(initialEntry, 0, sizeof *initialEntry);

    HX_UINT32 i = 0;
    while (i < ramCount && ramList[i].TID != *tid) ++i;
    if (i == ramCount) {
        f.Trace(HX_TRACE_INFO, "HXGetInitialDDBEntryV2:*** Unable to find matching RAM ddb entry for TID=%d, try next.\n",
                static_cast<int>(*tid));
        return f.Exit(HX_STATUS_DEVICE_NOT_FOUND);
    }
    // An inactive entry moves the request on to the next element of the list.
    while (ramList[i].State == 0) {
        // Testing before the step keeps i inside the list. With TIDs 2, 5 and 7, of which only 7
        // is active, a request for 2 returns the record of 7 and sets *tid to 7.
        if (i + 1 == ramCount) {
            f.Trace(HX_TRACE_INFO,
                    "HXGetInitialDDBEntryV2:*** RAM ddb entry for TID=%d, last entry available is UnAssigned.\n",
                    static_cast<int>(*tid));
            return f.Exit(HX_STATUS_DEVICE_NOT_FOUND);
        }
        *tid = ramList[++i].TID;
    }

    // Working on a copy leaves the caller's ramList unchanged by the address correction.
    DDB_ENTRY found = ramList[i];
    NormaliseAddressType(&found);
    *ramEntry = found;
    *initialEntry = found;

    const FlashIndex flash = FlashIndexOf(found, *tid);
    if (flash.index >= f.Device()->maxFlashDDBs) {
        f.Trace(HX_TRACE_ERROR, "HXGetInitialDDBEntryV2: max ddbs exceeded.\n");
        // Both outputs already hold the RAM record at this return.
        return f.Exit(HX_STATUS_INVALID_PARAMETER);
    }
    // The first record with this TID wins. If none matches, initialEntry stays equal to the RAM
    // record and the call still succeeds.
    for (HX_UINT32 j = 0; j < flashCount; ++j) {
        if (flashList[j].TID != *tid) continue;
        CopyCarriedDdbFields(IsIpv6CapableModel(f.Device()->hbaModel), &flashList[j], initialEntry, flash.skip);
        break;
    }
    return f.Exit(0, "Exit: HXGetInitialDDBEntryV2\n");
}

}  // extern "C"
