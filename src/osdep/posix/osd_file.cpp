// Files written on request: dumps of adapter memory and flash, which may hold
// secrets, so they are private to the user and never follow a planted link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "osdep/osd.h"

namespace {

constexpr mode_t kOutputFileMode = 0600;

void SetError(HX_UINT32* osError, int error) {
    if (osError != nullptr) *osError = static_cast<HX_UINT32>(error);
}

}  // namespace

OSD_HANDLE OSD_CreateOutputFile(const char* path, HX_UINT32* osError) {
    if (path == nullptr || path[0] == '\0') {
        SetError(osError, ENOENT);
        return OSD_INVALID_HANDLE;
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO planted at the path;
    // anything but a regular file is refused right after.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kOutputFileMode);
    if (fd < 0) {
        SetError(osError, errno);
        return OSD_INVALID_HANDLE;
    }
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if ((st.st_mode & 07777) != kOutputFileMode && fchmod(fd, kOutputFileMode) != 0) {
        // An existing file keeps its mode through O_TRUNC; one that cannot be
        // made private is not written.
        error = errno;
    } else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error != 0) {
        close(fd);
        SetError(osError, error);
        return OSD_INVALID_HANDLE;
    }
    SetError(osError, 0);
    return fd;
}

bool OSD_WriteOutputFile(OSD_HANDLE file, const void* data, std::size_t length, HX_UINT32* osError) {
    if (file < 0 || (data == nullptr && length != 0)) {
        SetError(osError, EBADF);
        return false;
    }
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = write(static_cast<int>(file), p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError(osError, errno);
            return false;
        }
        if (n == 0) {
            SetError(osError, EIO);
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    SetError(osError, 0);
    return true;
}

bool OSD_CloseOutputFile(OSD_HANDLE file) {
    if (file < 0) return false;
    return close(static_cast<int>(file)) == 0;
}

bool OSD_DeleteFile(const char* path) {
    if (path == nullptr) return false;
    return unlink(path) == 0;
}
