// Exports of single target entries: read, count, save (RAM and flash, flash
// only, reserved), and the firmware's default entry.
#include <cstring>

#include "config/ddb_flash.h"
#include "config/ddb_ram.h"
#include "config/logout.h"
#include "ground/export_frame.h"
#include "ground/le.h"

namespace hxm {
namespace {

constexpr HX_UINT16 kChapInUse = DDB_CHAP_ENABLE | DDB_CHAP_BIDI;

// A target that authenticates with CHAP must name an entry the adapter's
// CHAP table has; an index past the table is refused, never replaced by
// another entry's index. With CHAP off the index selects nothing and is kept.
bool ChapIndexUsable(ExportFrame& f, const DDB_ENTRY& entry) {
    const HX_UINT16 ddb008 = LoadLe16(Bytes(&entry), DDB_PS_DDB008);
    if ((ddb008 & kChapInUse) == 0 || entry.CHAPIndex < f.Device()->maxCHAPEntries) return true;
    f.Trace(HX_TRACE_WARNING, "%s: CHAPIndex %u outside the CHAP table of %u entries\n", f.Name(),
            static_cast<unsigned>(entry.CHAPIndex), static_cast<unsigned>(f.Device()->maxCHAPEntries));
    return false;
}

// The checks every save starts with; 0 when the save may go on.
HX_UINT32 CheckSave(ExportFrame& f, const DDB_ENTRY* entry) {
    if (!f.CheckPointer(entry, "entry")) return HX_STATUS_INVALID_PARAMETER;
    if (!f.CheckHandle()) return HX_STATUS_INVALID_HANDLE;
    if (!ChapIndexUsable(f, *entry)) return HX_STATUS_INVALID_PARAMETER;
    return 0;
}

// Saves into flash; a record that is not RAM-only but could not be saved
// there (no such flash entry) counts as a failed flash save.
HX_UINT32 SaveFlash(HX_UINT32 handle, const DDB_ENTRY* entry, HX_UINT32 tid, HX_UINT8* flags) {
    const HX_UINT32 rc = SetFlashDDBEntry(handle, entry, tid, flags);
    if (rc != 0 && entry->SetDDBRAMOnlyFlag == 0) *flags |= kDdbFailFlash;
    return rc;
}

}  // namespace
}  // namespace hxm

using namespace hxm;

extern "C" {

HXM_API HX_UINT32 HXM_CALL HXGetDDBEntry(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 tid) {
    HX_EXPORT_FRAME(f, "HXGetDDBEntry", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(entry, "entry")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    const HX_UINT32 rc = vnutil_GetDDBEntryPassthru(handle, entry, tid, nullptr);
    if (rc != 0) {
        f.Trace(HX_TRACE_ERROR, "HXGetDDBEntry: vnutil_GetDDBEntryPassthru failed, rc = %#x\n", rc);
    } else if (tid <= 1 && entry->FlashDDBIndex != DDB_FLASH_INDEX_NONE_FFFF &&
               entry->FlashDDBIndex != DDB_FLASH_INDEX_NONE_FFFE) {
        // Entries 0 and 1 never name a flash copy.
        entry->FlashDDBIndex = DDB_FLASH_INDEX_NONE_FFEE;
    }
    return f.Exit(rc);
}

HXM_API HX_UINT32 HXM_CALL HXGetDDBEntryNum(HX_UINT32 handle, HX_UINT32* count) {
    HX_EXPORT_FRAME(f, "HXGetDDBEntryNum", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(count, "count")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    DDB_ENTRY scratch{};
    HX_UINT32 valid = 0;
    const HX_UINT32 rc = vnutil_GetDDBEntryPassthru(handle, &scratch, 0, &valid);
    if (rc != 0) return f.Exit(rc);
    *count = valid;
    return f.Exit(rc, "Exit: HXGetDDBEntryNum, NUMBER VALID DDB=%d  \n", static_cast<int>(valid));
}

HXM_API HX_UINT32 HXM_CALL HXSetDDBEntry(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 tid) {
    HX_EXPORT_FRAME(f, "HXSetDDBEntry", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (const HX_UINT32 rc = CheckSave(f, entry); rc != 0) return f.Exit(rc);

    HX_UINT8 flags = 0;
    if (entry->State != 0) {
        if ((entry->Options & DDB_DISABLED) != 0) {
            LOGOUT_REQ logout{};
            logout.TID = static_cast<HX_UINT16>(tid);
            if (OSD_SendiSCSILogout(handle, &logout) != 0) flags |= kDdbFailLogout;
        }
        if (const HX_UINT32 rc = WriteRamDdbEntry(handle, entry, tid, &flags); rc != 0) return f.Leave(rc);
    }
    SaveFlash(handle, entry, tid, &flags);

    const HX_UINT32 result = DdbFailureStatus(flags);
    f.Trace(HX_TRACE_INFO, "Exit: HXSetDDBEntry-SetFlashDDBEntry(): ret = 0x%x, DDBStatus=0x%x\n", result, flags);
    return f.Exit(result, "Exit: HXSetDDBEntry: ret = %x\n", result);
}

HXM_API HX_UINT32 HXM_CALL HXSetDDBEntryFlashOnly(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 tid) {
    HX_EXPORT_FRAME(f, "HXSetDDBEntryFlashOnly", handle);
    if (auto rc = f.Lock(); rc) {
        f.Trace(HX_TRACE_ENTER, "Exit, no mutex: HXSetDDBEntryFlashOnly\n");
        return rc;
    }
    f.Enter();
    if (const HX_UINT32 rc = CheckSave(f, entry); rc != 0) return f.Exit(rc);
    // A RAM-only record is kept out of flash by request: nothing to do.
    if (entry->SetDDBRAMOnlyFlag != 0) return f.Exit(0);
    HX_UINT8 flags = 0;
    if (const HX_UINT32 rc = SetFlashDDBEntry(handle, entry, tid, &flags); rc != 0) return f.Exit(rc);
    return f.Exit(DdbFailureStatus(flags));
}

HXM_API HX_UINT32 HXM_CALL HXSetRsvTIDDDBEntry(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 tid) {
    // No lock of its own: HXSetDDBEntry takes it.
    HX_EXPORT_FRAME(f, "HXSetRsvTIDDDBEntry", handle);
    f.Enter();
    if (!f.CheckPointer(entry, "entry")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    const bool unnamed = entry->TargetName[0] == 0;
    if (!unnamed || entry->State == 0 || !vnutil_IsGen2OrLater(f.Device()->hbaModel) ||
        (entry->Options & DDB_DISABLED) != 0) {
        return f.Exit(0);
    }
    entry->Options |= DDB_DISABLED;
    const HX_UINT32 rc = HXSetDDBEntry(handle, entry, tid);
    entry->Options &= static_cast<HX_UINT16>(~DDB_DISABLED);
    if (rc != 0) f.Trace(HX_TRACE_ERROR, "HXSetRsvTIDDDBEntry: Reserved Target ID = %x\n", tid);
    return f.Exit(rc);
}

HXM_API HX_UINT32 HXM_CALL HXGetDefaultDDBEntry(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 ipv6) {
    HX_EXPORT_FRAME(f, "HXGetDefaultDDBEntry", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(entry, "entry")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    if (ipv6 != 0 && f.Device()->hbaModel < HX_MODEL_6132) {
        f.Trace(HX_TRACE_WARNING, "HXGetDefaultDDBEntry: v6 ddb flag without 6132.\n");
        return f.Exit(HX_STATUS_INVALID_PARAMETER);
    }
    const HX_UINT32 rc = ReadDefaultDdbEntry(handle, entry, ipv6);
    if (rc == HX_STATUS_NO_MEMORY) return f.Leave(rc);
    return f.Exit(rc);
}

}  // extern "C"
