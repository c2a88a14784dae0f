/*
 * Opens the port's device and lends its handle to the adapter table until destruction; an entry
 * outside the table leaves the table untouched, though the port is still opened.
 */
#include "support/table_entry.h"

#include "ground/adapter_table.h"

namespace hxm::test {

ScopedTableEntry::ScopedTableEntry(HX_UINT32 entry, HX_UINT32 port) : entry_(entry) {
    handle_ = OSD_OpenPortHandle(port, &osError_);
    if (hxm::IsTableIndex(entry_)) hxm::globalDevice[entry_].hDevice = handle_;
}

ScopedTableEntry::~ScopedTableEntry() {
    if (handle_ != OSD_INVALID_HANDLE) OSD_ClosePortHandle(handle_);
    if (hxm::IsTableIndex(entry_)) hxm::globalDevice[entry_].hDevice = OSD_INVALID_HANDLE;
}

}  // namespace hxm::test
