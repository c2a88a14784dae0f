// CHAP table exports: the whole table, its entry count, single entries, and
// the table writes.
#include <cstring>

#include "config/chap_record.h"
#include "config/chap_transfer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"

namespace hxm {
namespace {

// The frame's checks of a CHAP export; 0 when it may go on. The table size
// is then in *size.
HX_UINT32 CheckChapExport(ExportFrame& f, HX_UINT32* size) {
    // The handle is tested before the size because ChapTableSize also answers 0 for a handle
    // without a table entry, which would then be reported as an unsupported model.
    if (!f.CheckHandle()) return HX_STATUS_INVALID_HANDLE;
    *size = ChapTableSize(f.Handle());
    // Zero covers two cases: an adapter that names no entries and one that names more than 512.
    // Past this check the callers can rely on a size from 1 to 512.
    if (*size == 0) {
        f.Trace(HX_TRACE_ERROR, "%s: the adapter has no CHAP table\n", f.Name());
        return HX_STATUS_MODEL_NOT_SUPPORTED;
    }
    return 0;
}

// Leaves the frame's exit to the caller. failureText is itself the format string, so it must hold
// one specifier that takes the 32-bit status. A table that could not be allocated returns without
// a trace line.
HX_UINT32 ReadWholeTable(ExportFrame& f, ChapTable& table, const char* failureText) {
    if (!table) return HX_STATUS_NO_MEMORY;
    const HX_UINT32 rc = ReadChapTableByType(f.Handle(), table);
    if (rc != 0) f.Trace(HX_TRACE_ERROR, failureText, rc);
    return rc;
}

// The table writes: every entry checked before anything is sent, then the
// whole table written with the positions from *count on removed.
HX_UINT32 SetTable(ExportFrame& f, const CHAP_ENTRY* entries, const HX_UINT32* count, bool firstPositionRule) {
    HX_UINT32 size = 0;
    if (!f.CheckPointer(count, "count")) return HX_STATUS_INVALID_PARAMETER;
    // A null entries pointer is accepted with a count of 0: no entry is read then, and the write
    // sends a table of zeros that empties the positions.
    if (*count != 0 && !f.CheckPointer(entries, "entries")) return HX_STATUS_INVALID_PARAMETER;
    if (const HX_UINT32 rc = CheckChapExport(f, &size); rc != 0) return rc;
    // This bound keeps table.at(i) inside the allocation in the conversion loop, as the table
    // holds at least size entries.
    if (*count > size) {
        f.Trace(HX_TRACE_WARNING, "%s: Invalid CHAP num! %x\n", f.Name(), *count);
        return HX_STATUS_INVALID_PARAMETER;
    }
    for (HX_UINT32 i = 0; i < *count; ++i) {
        if (const HX_UINT32 rc = CheckChapEntry(f.Handle(), f.Name(), entries[i]); rc != 0) return rc;
    }
    // Sized by the adapter's table and not by *count, so the write also covers the positions the
    // caller left out. With a size of 128 and a count of 3, positions 3 to 127 stay zero; their
    // cookie 0 differs from CHAP_VALID_COOKIE, so they count as not in use.
    ChapTable table(size);
    if (!table) return HX_STATUS_NO_MEMORY;
    for (HX_UINT32 i = 0; i < *count; ++i) {
        vnutil_hxmToIntCHAPConversion(entries[i], table.at(i), firstPositionRule && i == 0);
    }
    return WriteChapTableByType(f.Handle(), table);
}

}  // namespace
}  // namespace hxm

using namespace hxm;

extern "C" {

// Packs the entries in use without gaps, so an index in entries is not a position in the table.
// *count is the room on input and the number copied on output, and keeps its value on failure.
// With positions 0, 5 and 9 in use and a count of 2, the caller gets positions 0 and 5.
HXM_API HX_UINT32 HXM_CALL HXGetCHAPTable(HX_UINT32 handle, CHAP_ENTRY* entries, HX_UINT32* count) {
    HX_EXPORT_FRAME(f, "HXGetCHAPTable", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(entries, "entries") || !f.CheckPointer(count, "count")) {
        return f.Exit(HX_STATUS_INVALID_PARAMETER);
    }
    HX_UINT32 size = 0;
    if (const HX_UINT32 rc = CheckChapExport(f, &size); rc != 0) return f.Exit(rc);
    if (*count > size) {
        f.Trace(HX_TRACE_WARNING, "HXGetCHAPTable: invalid num chaps = %d\n", static_cast<int>(*count));
        return f.Exit(HX_STATUS_INVALID_PARAMETER);
    }
    ChapTable table(size);
    if (const HX_UINT32 rc = ReadWholeTable(f, table, "HXGetCHAPTable, getpassthru failed, rc = %#x\n"); rc != 0) {
        return f.Exit(rc);
    }
    const HX_UINT32 capacity = *count;
    HX_UINT32 returned = 0;
    // The scan ends at size and not at table.entries(), which is rounded up to whole chunks: for a
    // size of 100 the table holds 128 positions, and the last 28 are not the adapter's.
    for (HX_UINT32 i = 0; i < size && returned < capacity; ++i) {
        if (ChapInUse(table.at(i))) ChapFromFirmware(table.at(i), &entries[returned++]);
    }
    *count = returned;
    return f.Exit(0);
}

// Reads the whole table just to count its valid cookies, so a call costs as many transfers as a
// full table read.
HXM_API HX_UINT32 HXM_CALL HXGetCHAPEntryNum(HX_UINT32 handle, HX_UINT32* count) {
    HX_EXPORT_FRAME(f, "HXGetCHAPEntryNum", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(count, "count")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    HX_UINT32 size = 0;
    if (const HX_UINT32 rc = CheckChapExport(f, &size); rc != 0) return f.Exit(rc);
    ChapTable table(size);
    if (!table) return f.Exit(HX_STATUS_NO_MEMORY);
    if (const HX_UINT32 rc = ReadChapTableByType(handle, table); rc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetFWPassThru failed!\n");
        f.Trace(HX_TRACE_ERROR, "HXGetCHAPEntryNum: getpassthru failed, rc = %#x\n", rc);
        return f.Exit(rc);
    }
    HX_UINT32 valid = 0;
    for (HX_UINT32 i = 0; i < size; ++i) valid += ChapInUse(table.at(i)) ? 1 : 0;
    *count = valid;
    return f.Exit(0);
}

// Copies the position whether or not it is in use: an empty entry also gives status 0, and the
// cookie is not part of what the caller receives.
HXM_API HX_UINT32 HXM_CALL HXGetCHAPTableEntry(HX_UINT32 handle, CHAP_ENTRY* entry, HX_UINT32 index) {
    HX_EXPORT_FRAME(f, "HXGetCHAPTableEntry", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(entry, "entry")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    HX_UINT32 size = 0;
    if (const HX_UINT32 rc = CheckChapExport(f, &size); rc != 0) return f.Exit(rc);
    if (index >= size) {
        f.Trace(HX_TRACE_WARNING, "HXGetCHAPTableEntry: invalid index = %d\n", static_cast<int>(index));
        return f.Exit(HX_STATUS_INVALID_PARAMETER);
    }
    std::uint8_t fwEntry[kFwChapEntrySize] = {};
    HX_UINT32 rc = 0;
    if (vnutil_IsGen2OrLater(f.Device()->hbaModel)) {
        ChapRegionWindow window;
        rc = LookUpChapWindow(handle, &window);
        if (rc == 0) rc = ReadChapFromRegion(handle, window, index, 1, fwEntry);
    } else {
        // First-series adapters have no flash regions: the entry comes from
        // the firmware's table, where the entry write puts it.
        rc = ReadChapByType(handle, index, 1, fwEntry);
    }
    // A failed read may already have put part of an entry into the buffer, so this path wipes it
    // too.
    if (rc != 0) {
        WipeSecrets(fwEntry, sizeof fwEntry);
        f.Trace(HX_TRACE_ERROR, "HXGetCHAPTableEntry: getpassthru failed, rc = %#x\n", rc);
        return f.Exit(rc);
    }
    ChapFromFirmware(fwEntry, entry);
    WipeSecrets(fwEntry, sizeof fwEntry);
    return f.Exit(0, "Exit: HXGetCHAPTableEntry\n");
}

// An entry at position 0 that has a secret but no name is stored as in use. *count is read and not
// updated.
HXM_API HX_UINT32 HXM_CALL HXSetCHAPTable(HX_UINT32 handle, CHAP_ENTRY* entries, HX_UINT32* count) {
    HX_EXPORT_FRAME(f, "HXSetCHAPTable", handle);
    if (auto rc = f.Begin(); rc) return rc;
    const HX_UINT32 rc = SetTable(f, entries, count, true);
    return f.Exit(rc, "Exit: HXSetCHAPTable: ret = %x\n", rc);
}

// Differs from HXSetCHAPTable in position 0: without a name it gets the empty mark there too, even
// if it has a secret.
HXM_API HX_UINT32 HXM_CALL HXSetCHAPTableMod(HX_UINT32 handle, CHAP_ENTRY* entries, HX_UINT32* count) {
    HX_EXPORT_FRAME(f, "HXSetCHAPTableMod", handle);
    if (auto rc = f.Begin(); rc) return rc;
    const HX_UINT32 rc = SetTable(f, entries, count, false);
    return f.Exit(rc, "Exit: HXSetCHAPTableMod: ret = %x\n", rc);
}

HXM_API HX_UINT32 HXM_CALL HXSetCHAPTableEntry(HX_UINT32 handle, CHAP_ENTRY* entry, HX_UINT32 index) {
    HX_EXPORT_FRAME(f, "HXSetCHAPTableEntry", handle);
    if (auto rc = f.Begin(); rc) return rc;
    auto exit = [&f](HX_UINT32 rc) { return f.Exit(rc, "Exit: HXSetCHAPTableEntry: ret = %x\n", rc); };
    if (!f.CheckPointer(entry, "entry")) return exit(HX_STATUS_INVALID_PARAMETER);
    HX_UINT32 size = 0;
    if (const HX_UINT32 rc = CheckChapExport(f, &size); rc != 0) return exit(rc);
    if (index >= size) {
        f.Trace(HX_TRACE_WARNING, "HXSetCHAPTableEntry: Invalid CHAP num! %x\n", index);
        return exit(HX_STATUS_INVALID_PARAMETER);
    }
    if (const HX_UINT32 rc = CheckChapEntry(handle, "HXSetCHAPTableEntry", *entry); rc != 0) return exit(rc);
    // Starts zeroed because the conversion does not write Reserved168, which would otherwise carry
    // stack contents to the adapter.
    std::uint8_t fwEntry[kFwChapEntrySize] = {};
    vnutil_hxmToIntCHAPConversion(*entry, fwEntry, index == 0);
    HX_UINT32 rc = 0;
    if (ChapByDataType(handle)) {
        rc = WriteChapEntryByType(handle, index, fwEntry);
    } else {
        ChapRegionWindow window;
        rc = LookUpChapWindow(handle, &window);
        if (rc == 0) rc = WriteChapEntryToRegion(handle, window, index, fwEntry);
    }
    // Runs after either route and whatever the write returned, since the buffer holds a copy of
    // the caller's secret.
    WipeSecrets(fwEntry, sizeof fwEntry);
    return exit(rc);
}

}  // extern "C"
