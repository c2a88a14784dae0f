// RAM target entries: read, write and the firmware's default entry, through
// the mailbox commands 0x64, 0x63 and 0x6B. The caller holds the access mutex.
#pragma once

#include "config/ddb_record.h"

namespace hxm {

// Reads RAM entry tid into entry (translated fully; TID, State and
// NextValidTID set) and the firmware's number of valid entries into
// *validCount (may be null). 0, the status of a failed request, or
// HX_STATUS_DRIVER_UNKNOWN_ERROR when the firmware refused the read; on any
// failure the record is left as it was.
HX_UINT32 vnutil_GetDDBEntryPassthru(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 tid, HX_UINT32* validCount);

// Writes the record into RAM entry tid. Sets kDdbFailRam in *flags when the
// write failed; returns HX_STATUS_NO_MEMORY when no buffer could be had, else 0.
HX_UINT32 WriteRamDdbEntry(HX_UINT32 handle, const DDB_ENTRY* entry, HX_UINT32 tid, HX_UINT8* flags);

// The firmware's default entry (IPv6 when ipv6 is non-zero) into entry.
HX_UINT32 ReadDefaultDdbEntry(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 ipv6);

}  // namespace hxm
