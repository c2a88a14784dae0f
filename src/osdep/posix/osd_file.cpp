// Files the library writes: opened so that nobody else can redirect them.
//
// Trace logs and dumps are often written to shared folders such as the
// system's temporary folder, where any user can put a link or a file of their
// own under the name first. So the file is never opened through a symbolic
// link (O_NOFOLLOW), is created readable by its owner only (the trace may
// hold adapter data), and in a folder that others may write an existing file
// is taken only when it is this user's own and has no second name (a hard
// link to a file elsewhere). Truncation waits until the file has passed
// these checks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "osdep/osd.h"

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
