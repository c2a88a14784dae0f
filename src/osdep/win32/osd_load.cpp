// What the library does when it is loaded into a process: create (or open) the
// machine-wide access mutex. When that fails at load, every export that needs
// the lock tries again, and while that fails it traces why and returns
// HX_STATUS_MUTEX_UNAVAILABLE.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "osdep/osd.h"
#include "osdep/win32/osd_win_objects.h"

namespace {

std::atomic<OsdMutex*> g_accessMutex{nullptr};

std::mutex& CreateLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

OsdMutex* CreateAccessMutex(DWORD* error) {
    std::lock_guard<std::mutex> guard(CreateLock());
    OsdMutex* mutex = g_accessMutex.load(std::memory_order_acquire);
    if (mutex != nullptr) return mutex;
    mutex = OSD_CreateMutex(kAccessMutexName);
    if (mutex == nullptr) {
        *error = GetLastError();
        return nullptr;
    }
    g_accessMutex.store(mutex, std::memory_order_release);
    return mutex;
}

__attribute__((constructor)) void CreateAccessMutexAtLoad() {
    DWORD error = 0;
    (void)CreateAccessMutex(&error);
}

}  // namespace

OsdMutex* OSD_AccessMutex() {
    OsdMutex* mutex = g_accessMutex.load(std::memory_order_acquire);
    if (mutex != nullptr) return mutex;
    DWORD error = 0;
    mutex = CreateAccessMutex(&error);
    if (mutex == nullptr) {
        char text[256] = "";
        OSD_FormatSystemMessage(error, text, sizeof text);
        OSD_LOG(HX_TRACE_FAILURE, "LockiHXMAccessMutex(): cannot use the access mutex %s: error %lu %s\n",
                kAccessMutexName, static_cast<unsigned long>(error), text);
    }
    return mutex;
}

bool hxm::osd::IsAccessMutex(const OsdMutex* mutex) {
    return mutex != nullptr && mutex == g_accessMutex.load(std::memory_order_acquire);
}
