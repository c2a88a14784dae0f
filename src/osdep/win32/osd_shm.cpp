// Named shared-memory areas (the event areas shared between processes):
// file mappings backed by the paging file, of kSharedMemorySize bytes. The
// mapping handle is the mapping object's handle, one per call; an area lives
// while any process holds a handle or a view of it.
#include <windows.h>

#include <string>

#include "osdep/osd.h"
#include "osdep/win32/osd_win_objects.h"

namespace {

HX_UINT32 CreateFailed() {
    OSD_LOG(HX_TRACE_ERROR, "HXM: Could not create file mapping for shared memory\n");
    return HX_STATUS_SHMEM_CREATE_FAILED;
}

}  // namespace

HX_UINT32 OSD_CreateSharedMemory(void** view, OSD_HANDLE* mapping, const char* name, HX_UINT32 /*ignored1*/,
                                 HX_UINT32 /*ignored2*/, bool* created) {
    OsdSecurityAttributes security{};
    if (OSD_InitSecurityAttributes(&security) != 0) {
        OSD_LOG(HX_TRACE_ERROR, "HXM: could not initialized security attibutes for shared memory\n");
        return HX_STATUS_SHMEM_CREATE_FAILED;
    }
    std::string objectName;
    if (view == nullptr || mapping == nullptr || !hxm::osd::ObjectName(name, &objectName)) return CreateFailed();
    HANDLE handle = CreateFileMappingA(INVALID_HANDLE_VALUE, hxm::osd::ObjectSecurity(), PAGE_READWRITE, 0,
                                       static_cast<DWORD>(kSharedMemorySize), objectName.c_str());
    if (handle == nullptr) return CreateFailed();
    const bool isNew = GetLastError() != ERROR_ALREADY_EXISTS;
    void* address = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, kSharedMemorySize);
    if (address == nullptr) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        OSD_LOG(HX_TRACE_ERROR, "HXM: Could not map view of file for shared memory, error = %d\n",
                static_cast<int>(error));
        return HX_STATUS_SHMEM_CREATE_FAILED;
    }
    *view = address;
    *mapping = reinterpret_cast<OSD_HANDLE>(handle);
    if (created != nullptr) *created = isNew;
    return 0;
}

void OSD_FreeSharedMemory(void* view, OSD_HANDLE mapping) {
    if (view != nullptr) UnmapViewOfFile(view);
    if (mapping != OSD_INVALID_HANDLE && mapping != 0) CloseHandle(reinterpret_cast<HANDLE>(mapping));
}
