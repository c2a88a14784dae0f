// A SCSI port's device in an adapter-table entry, for tests that reach the
// firmware layer without the open export.
#pragma once

#include "hxm/hxm.h"
#include "osdep/osd.h"

namespace hxm::test {

// Puts the opened device of a SCSI port into adapter-table entry `entry`
// (as the open export will), and closes and clears it again at the end.
class ScopedTableEntry {
public:
    ScopedTableEntry(HX_UINT32 entry, HX_UINT32 port);
    ~ScopedTableEntry();
    ScopedTableEntry(const ScopedTableEntry&) = delete;
    ScopedTableEntry& operator=(const ScopedTableEntry&) = delete;

    bool ok() const { return handle_ != OSD_INVALID_HANDLE; }
    HX_UINT32 osError() const { return osError_; }
    HX_UINT32 entry() const { return entry_; }

private:
    HX_UINT32 entry_;
    OSD_HANDLE handle_ = OSD_INVALID_HANDLE;
    HX_UINT32 osError_ = 0;
};

}  // namespace hxm::test
