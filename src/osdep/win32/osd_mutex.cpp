// Named, recursive mutexes shared between processes (the access mutex): a
// kernel mutex. A holder that ends without releasing it leaves it abandoned;
// the next waiter is told so and owns it.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "osdep/osd.h"
#include "osdep/win32/osd_win_objects.h"

struct OsdMutex {
    HANDLE handle;
};

namespace {

// One OsdMutex per object name and process: creating the same name again
// returns the first one. They live until the process ends.
std::mutex& RegistryLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::map<std::string, OsdMutex*>& Registry() {
    static auto* registry = new std::map<std::string, OsdMutex*>;
    return *registry;
}

}  // namespace

OsdMutex* OSD_CreateMutex(const char* name) {
    OsdSecurityAttributes security{};
    if (OSD_InitSecurityAttributes(&security) != 0) return nullptr;
    std::string objectName;
    if (!hxm::osd::ObjectName(name, &objectName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto found = Registry().find(objectName);
    if (found != Registry().end()) return found->second;
    HANDLE handle = CreateMutexA(hxm::osd::ObjectSecurity(), FALSE, objectName.c_str());
    if (handle == nullptr) return nullptr;
    auto* mutex = new OsdMutex{handle};
    Registry().emplace(std::move(objectName), mutex);
    return mutex;
}

HX_UINT32 LockiHXMAccessMutex(OsdMutex* mutex, HX_UINT32 timeoutMs) {
    if (mutex != nullptr) {
        const DWORD rc = WaitForSingleObject(mutex->handle, timeoutMs);
        if (rc == WAIT_OBJECT_0) return 0;
        // WAIT_ABANDONED: the holder ended without releasing it. The mutex is
        // now owned by this thread; the caller sees a failure and its release
        // frees the mutex.
    }
    OSD_LOG(HX_TRACE_FAILURE,
            "***Exit: LockiHXMAccessMutex(), Unable to Acquire Mutex, Exceeded Timeout of %d milliSeconds\n",
            static_cast<int>(timeoutMs));
    return HX_STATUS_MUTEX_UNAVAILABLE;
}

HX_UINT32 UnlockiHXMAccessMutex(OsdMutex* mutex) {
    // ReleaseMutex fails for a thread that does not own the mutex (the
    // release after a failed acquisition): nothing to do then.
    if (mutex != nullptr) ReleaseMutex(mutex->handle);
    return 0;
}
