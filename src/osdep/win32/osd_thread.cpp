// Threads started by the library (the event poll threads). A handle names a
// record in a small process-wide registry; the record goes when its thread's
// routine returns, so a handle that is not in the registry is a thread that
// has ended.
#include <process.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "osdep/osd.h"

namespace {

struct ThreadStart {
    OsdThreadRoutine routine;
    void* context;
    OSD_HANDLE handle;
};

std::mutex& RegistryLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::unordered_set<OSD_HANDLE>& Running() {
    static auto* running = new std::unordered_set<OSD_HANDLE>;
    return *running;
}

std::atomic<OSD_HANDLE> g_nextHandle{1};

unsigned __stdcall RunThread(void* argument) {
    const ThreadStart start = *static_cast<ThreadStart*>(argument);
    delete static_cast<ThreadStart*>(argument);
    start.routine(start.context);
    std::lock_guard<std::mutex> guard(RegistryLock());
    Running().erase(start.handle);
    return 0;
}

}  // namespace

HX_UINT32 OSD_StartThread(OsdThreadRoutine routine, OSD_HANDLE* thread, void* context) {
    if (thread != nullptr) *thread = OSD_INVALID_HANDLE;
    if (routine == nullptr) {
        OSD_LOG(HX_TRACE_ERROR, "OSD_StartThread: Create Thread failed, error = %d\n", static_cast<int>(ERROR_INVALID_PARAMETER));
        return HX_STATUS_THREAD_CREATE_FAILED;
    }
    const OSD_HANDLE handle = g_nextHandle.fetch_add(1);
    auto* start = new ThreadStart{routine, context, handle};
    DWORD error = 0;
    {
        // Registered under the lock that the thread takes to remove its
        // record, so that even a routine that ends at once finds it.
        std::lock_guard<std::mutex> guard(RegistryLock());
        const uintptr_t id = _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
        if (id != 0) {
            CloseHandle(reinterpret_cast<HANDLE>(id));
            Running().insert(handle);
        } else {
            error = GetLastError();
        }
    }
    if (error != 0) {
        delete start;
        OSD_LOG(HX_TRACE_ERROR, "OSD_StartThread: Create Thread failed, error = %d\n", static_cast<int>(error));
        return HX_STATUS_THREAD_CREATE_FAILED;
    }
    if (thread != nullptr) *thread = handle;
    return 0;
}

bool OSD_IsThreadActive(OSD_HANDLE thread) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    return Running().count(thread) != 0;
}
