// Files the library writes: dumps of adapter memory and flash, and the trace
// log. Both may hold secrets, so they are private to the user and never
// follow a planted link.
//
// OSD_OpenOutputFile (the trace, the legacy dump files): trace logs and dumps
// are often written to shared folders such as the system's temporary folder,
// where any user can put a link or a file of their own under the name first.
// So the file is never opened through a symbolic link (O_NOFOLLOW), is created
// readable by its owner only, and in a folder that others may write an
// existing file is taken only when it is this user's own and has no second
// name (a hard link to a file elsewhere). Truncation waits until the file has
// passed these checks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "osdep/osd.h"

namespace {

constexpr mode_t kOutputFileMode = 0600;

int CheckExisting(int fd, const std::string& path);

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
    // Emptied only after the checks below (CheckExisting): another user's
    // file under the name in a shared folder is left as it is.
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kOutputFileMode);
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
    } else if ((error = CheckExisting(fd, path)) != 0) {
    } else if (ftruncate(fd, 0) != 0) {
        error = errno;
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

namespace {

constexpr mode_t kNewFileMode = 0600;

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// 0 when the opened file may be written, else an error number.
int CheckExisting(int fd, const std::string& path) {
    struct stat file {};
    if (fstat(fd, &file) != 0) return errno;
    if (!S_ISREG(file.st_mode)) return EINVAL;
    struct stat folder {};
    if (stat(FolderOf(path).c_str(), &folder) != 0) return errno;
    const bool shared = (folder.st_mode & S_IWOTH) != 0;
    if (shared && (file.st_uid != geteuid() || file.st_nlink > 1)) return EACCES;
    return 0;
}

}  // namespace

std::FILE* OSD_OpenOutputFile(const char* path, OsdFileMode mode, HX_UINT32* osError) {
    const auto fail = [osError](int error) -> std::FILE* {
        if (osError != nullptr) *osError = static_cast<HX_UINT32>(error);
        return nullptr;
    };
    if (path == nullptr || *path == '\0') return fail(ENOENT);
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (mode == OsdFileMode::kAppend) flags |= O_APPEND;
    if (mode == OsdFileMode::kCreateNew) flags |= O_EXCL;
    int fd;
    do {
        fd = open(path, flags, kNewFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno);
    if (const int error = CheckExisting(fd, path); error != 0) {
        close(fd);
        return fail(error);
    }
    // Non-blocking only for the open itself (a FIFO under the name must not
    // hang it); writes to the regular file block as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (mode == OsdFileMode::kTruncate && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        return fail(error);
    }
    std::FILE* file = fdopen(fd, mode == OsdFileMode::kAppend ? "ab" : "wb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        return fail(error);
    }
    // Appending starts at the end, and the position says so (the trace's
    // rotation reads it).
    if (mode == OsdFileMode::kAppend) std::fseek(file, 0, SEEK_END);
    if (osError != nullptr) *osError = 0;
    return file;
}
