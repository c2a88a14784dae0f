// Creation of named objects with their access rights, and the publication
// protocol that keeps a half-initialised lock or event from being used.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "osdep/osd.h"
#include "osdep/posix/osd_names.h"

int OSD_InitSecurityAttributes(OsdSecurityAttributes* attributes) {
    if (attributes == nullptr) return -1;
    attributes->mode = hxm::osd::kObjectMode;
    return 0;
}

namespace hxm::osd {

namespace {

using Marker = std::atomic<std::uint32_t>;
static_assert(Marker::is_always_lock_free, "the marker is shared between processes");

// How long an opener waits for the creator to size and initialise the object.
// The creator needs microseconds; the limit only matters when it died midway.
constexpr long kPublishWaitMs = 2000;
// How often an opener retries when the object vanished between its failed
// exclusive create and its open (a creator that failed and removed it).
constexpr int kOpenAttempts = 5;

std::int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PauseBriefly() {
    timespec pause{0, 1000000};  // 1 ms of real time, whatever clock the layer shows
    nanosleep(&pause, nullptr);
}

// The creator's path: size, initialise, publish. Removes the object again on
// failure so that the next process can create it afresh.
void* CreateAndPublish(int fd, const std::string& objectName, std::size_t size, std::uint32_t marker,
                       int (*init)(void*)) {
    void* view = MAP_FAILED;
    int error = 0;
    if (fchmod(fd, kObjectMode) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = errno;
    } else {
        view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) {
            error = errno;
        } else if ((error = init(view)) != 0) {
            munmap(view, size);
            view = MAP_FAILED;
        }
    }
    close(fd);
    if (view == MAP_FAILED) {
        shm_unlink(objectName.c_str());
        errno = error;
        return nullptr;
    }
    static_cast<Marker*>(view)->store(marker, std::memory_order_release);
    return view;
}

// The opener's path: wait until the creator has sized the object, map it and
// wait for the marker.
void* OpenExisting(int fd, std::size_t size, std::uint32_t marker) {
    std::string why;
    if (!CheckObjectOwner(fd, &why)) {
        close(fd);
        SetLastObjectProblem(why);
        errno = EACCES;
        return nullptr;
    }
    const std::int64_t deadline = MonotonicMs() + kPublishWaitMs;
    struct stat status {};
    for (;;) {
        if (fstat(fd, &status) != 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return nullptr;
        }
        if (static_cast<std::size_t>(status.st_size) >= size) break;
        if (MonotonicMs() >= deadline) {
            close(fd);
            SetLastObjectProblem("its creator never finished it (size " + std::to_string(status.st_size) +
                                 "); remove it");
            errno = ETIMEDOUT;
            return nullptr;
        }
        PauseBriefly();
    }
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapError = errno;
    close(fd);
    if (view == MAP_FAILED) {
        errno = mapError;
        return nullptr;
    }
    const auto* published = static_cast<const Marker*>(view);
    for (;;) {
        const std::uint32_t seen = published->load(std::memory_order_acquire);
        if (seen == marker) return view;
        // Another marker: an object of another kind or layout under this name.
        const int error = seen != 0 ? EPROTO : ETIMEDOUT;
        if (seen != 0 || MonotonicMs() >= deadline) {
            munmap(view, size);
            SetLastObjectProblem(seen != 0 ? "it is not an object of this kind or layout"
                                           : "its creator never finished it; remove it");
            errno = error;
            return nullptr;
        }
        PauseBriefly();
    }
}

}  // namespace

bool CheckObjectOwner(int fd, std::string* why) {
    struct stat status {};
    std::string reason;
    if (fstat(fd, &status) != 0) {
        reason = std::string("cannot inspect it: ") + std::strerror(errno);
    } else if (status.st_uid != geteuid() && status.st_uid != 0) {
        reason = "it belongs to uid " + std::to_string(status.st_uid) + ", not to this user (uid " +
                 std::to_string(geteuid()) + ") or root";
    } else if ((status.st_mode & S_IRWXO) != 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        reason = std::string("it is open to other users (mode ") + mode + ")";
    } else {
        return true;
    }
    if (why != nullptr) *why = std::move(reason);
    errno = EACCES;
    return false;
}

namespace {
thread_local std::string t_lastProblem;
}

const std::string& LastObjectProblem() { return t_lastProblem; }
void SetLastObjectProblem(std::string why) { t_lastProblem = std::move(why); }

timespec DeadlineAfter(clockid_t clock, std::uint32_t timeoutMs) {
    timespec deadline{};
    clock_gettime(clock, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

void* OpenPublishedObject(const char* name, std::size_t size, std::uint32_t marker, int (*init)(void* view)) {
    SetLastObjectProblem({});
    std::string objectName;
    if (!ObjectName(name, &objectName)) {
        SetLastObjectProblem(std::string("its name cannot be used: ") + std::strerror(errno));
        return nullptr;
    }
    const auto failed = [](const char* what) {
        const int error = errno;
        SetLastObjectProblem(std::string(what) + std::strerror(error));
        errno = error;
        return nullptr;
    };
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, kObjectMode);
        if (fd >= 0) {
            void* view = CreateAndPublish(fd, objectName, size, marker, init);
            if (view == nullptr) return failed("it cannot be created: ");
            return view;
        }
        if (errno != EEXIST) return failed("it cannot be created: ");
        fd = shm_open(objectName.c_str(), O_RDWR, 0);
        if (fd >= 0) return OpenExisting(fd, size, marker);
        // EACCES here: an object of another user that we may not even open.
        if (errno != ENOENT) return failed("it cannot be opened: ");
    }
    errno = EAGAIN;
    SetLastObjectProblem("it keeps vanishing while being opened");
    return nullptr;
}

}  // namespace hxm::osd
