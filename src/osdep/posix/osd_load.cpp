// What the library does when it is loaded into a process: create (or open) the
// machine-wide access mutex.
//
// A shared library cannot refuse to load here, and a process that cannot have
// the machine-wide lock must not run unserialised. So when the mutex cannot be
// had at load (another user's object under its name, one left unfinished), the
// process goes on without it: every export that needs the lock tries again,
// and while that fails it writes why to the trace and returns
// HX_STATUS_MUTEX_UNAVAILABLE. Exports that take no lock (the version and the
// status texts) keep working.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "osdep/osd.h"
#include "osdep/posix/osd_names.h"

namespace {

std::atomic<OsdMutex*> g_accessMutex{nullptr};

std::mutex& CreateLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Creates the mutex unless it exists; the reason of a failure in *why.
OsdMutex* CreateAccessMutex(std::string* why) {
    std::lock_guard<std::mutex> guard(CreateLock());
    OsdMutex* mutex = g_accessMutex.load(std::memory_order_acquire);
    if (mutex != nullptr) return mutex;
    mutex = OSD_CreateMutex(kAccessMutexName);
    if (mutex == nullptr) {
        const std::string& problem = hxm::osd::LastObjectProblem();
        *why = problem.empty() ? std::strerror(errno) : problem;
        return nullptr;
    }
    g_accessMutex.store(mutex, std::memory_order_release);
    return mutex;
}

__attribute__((constructor)) void CreateAccessMutexAtLoad() {
    std::string why;
    (void)CreateAccessMutex(&why);
}

}  // namespace

OsdMutex* OSD_AccessMutex() {
    OsdMutex* mutex = g_accessMutex.load(std::memory_order_acquire);
    if (mutex != nullptr) return mutex;
    std::string why;
    mutex = CreateAccessMutex(&why);
    if (mutex == nullptr) {
        OSD_LOG(HX_TRACE_FAILURE, "LockiHXMAccessMutex(): cannot use the access mutex %s: %s\n", kAccessMutexName,
                why.c_str());
    }
    return mutex;
}

bool hxm::osd::IsAccessMutex(const OsdMutex* mutex) {
    return mutex != nullptr && mutex == g_accessMutex.load(std::memory_order_acquire);
}
