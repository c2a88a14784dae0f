// Named shared-memory areas (the event areas shared between processes). Each
// area is a POSIX shared-memory object of kSharedMemorySize bytes; the mapping
// handle is the object's file descriptor, one per call.
//
// The objects are kernel objects: they stay until unlinked or the machine
// restarts, also after every process that used them has ended. They are small
// and their names are fixed per adapter port, so they are left in place and
// the next process that asks for one reuses it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "osdep/osd.h"
#include "osdep/posix/osd_names.h"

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

    bool isNew = true;
    int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, security.mode);
    if (fd >= 0) {
        // The mode given to shm_open passes through the umask; set it as meant.
        if (fchmod(fd, security.mode) != 0 || ftruncate(fd, static_cast<off_t>(kSharedMemorySize)) != 0) {
            close(fd);
            shm_unlink(objectName.c_str());
            return CreateFailed();
        }
    } else {
        if (errno != EEXIST) return CreateFailed();
        isNew = false;
        fd = shm_open(objectName.c_str(), O_RDWR, 0);
        if (fd < 0) {
            OSD_LOG(HX_TRACE_ERROR, "HXM: shared memory %s cannot be opened: %s\n", name, std::strerror(errno));
            return CreateFailed();
        }
        // Another user's object under this name, or one others may write, is
        // never used: its contents could be anything.
        std::string why;
        if (!hxm::osd::CheckObjectOwner(fd, &why)) {
            close(fd);
            OSD_LOG(HX_TRACE_ERROR, "HXM: refused shared memory %s: %s\n", name, why.c_str());
            return CreateFailed();
        }
        // Its creator may not have sized it yet; sizing it here too is harmless
        // (the same size, zero-filled), and a view of an unsized object would
        // fault on first use.
        struct stat status {};
        if (fstat(fd, &status) != 0 ||
            (static_cast<std::size_t>(status.st_size) < kSharedMemorySize &&
             ftruncate(fd, static_cast<off_t>(kSharedMemorySize)) != 0)) {
            close(fd);
            return CreateFailed();
        }
    }

    void* address = mmap(nullptr, kSharedMemorySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        const int error = errno;
        close(fd);
        if (isNew) shm_unlink(objectName.c_str());
        OSD_LOG(HX_TRACE_ERROR, "HXM: Could not map view of file for shared memory, error = %d\n", error);
        return HX_STATUS_SHMEM_CREATE_FAILED;
    }
    *view = address;
    *mapping = fd;
    if (created != nullptr) *created = isNew;
    return 0;
}

void OSD_FreeSharedMemory(void* view, OSD_HANDLE mapping) {
    if (view != nullptr) munmap(view, kSharedMemorySize);
    if (mapping >= 0) close(static_cast<int>(mapping));
}
