// Named, process-shared, recursive mutexes (the access mutex): a robust
// pthread mutex in a shared-memory object. A holder that dies leaves the
// mutex abandoned; the next locker is told so, repairs it and owns it.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "osdep/osd.h"
#include "osdep/posix/osd_names.h"

struct OsdMutex {
    struct Block {
        std::atomic<std::uint32_t> ready;
        pthread_mutex_t mutex;
    };
    Block* block;
};

namespace {

constexpr std::uint32_t kMutexMarker = 0x584D4831;  // "1HMX": a mutex block of this layout

int InitMutexBlock(void* view) {
    auto* block = static_cast<OsdMutex::Block*>(view);
    pthread_mutexattr_t attributes;
    int rc = pthread_mutexattr_init(&attributes);
    if (rc != 0) return rc;
    rc = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (rc == 0) rc = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (rc == 0) rc = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(&block->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return rc;
}

// One OsdMutex per object name and process: creating the same name again
// returns the first one, so repeated creation maps nothing new. The mutexes
// live until the process ends, like the named handles they stand for.
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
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
    if (!hxm::osd::ObjectName(name, &objectName)) return nullptr;

    std::lock_guard<std::mutex> guard(RegistryLock());
    auto found = Registry().find(objectName);
    if (found != Registry().end()) return found->second;
    void* view = hxm::osd::OpenPublishedObject(name, sizeof(OsdMutex::Block), kMutexMarker, InitMutexBlock);
    if (view == nullptr) return nullptr;
    auto* mutex = new OsdMutex{static_cast<OsdMutex::Block*>(view)};
    Registry().emplace(std::move(objectName), mutex);
    return mutex;
}

namespace {

// How deep the calling thread holds the access mutex, and the generation of
// its outermost hold: what the registry reads key their once-per-call check on.
thread_local unsigned t_accessDepth = 0;
thread_local std::uint64_t t_callGeneration = 0;
std::atomic<std::uint64_t> g_nextCallGeneration{1};

void Acquired(OsdMutex* mutex) {
    if (!hxm::osd::IsAccessMutex(mutex)) return;
    if (t_accessDepth++ == 0) t_callGeneration = g_nextCallGeneration.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace hxm::osd {
std::uint64_t CurrentCallGeneration() { return t_accessDepth > 0 ? t_callGeneration : 0; }
}  // namespace hxm::osd

HX_UINT32 LockiHXMAccessMutex(OsdMutex* mutex, HX_UINT32 timeoutMs) {
    if (mutex != nullptr) {
        // A free mutex (or one this thread holds) is taken without reading
        // the clock for a deadline.
        int rc = pthread_mutex_trylock(&mutex->block->mutex);
        if (rc == EBUSY) {
            const timespec deadline = hxm::osd::DeadlineAfter(CLOCK_REALTIME, timeoutMs);
            rc = pthread_mutex_timedlock(&mutex->block->mutex, &deadline);
        }
        if (rc == 0) {
            Acquired(mutex);
            return 0;
        }
        // The holder died: the mutex is now ours. Mark it usable again; the
        // caller still sees a failure and its release frees the mutex.
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(&mutex->block->mutex);
            Acquired(mutex);
        }
    }
    OSD_LOG(HX_TRACE_FAILURE,
            "***Exit: LockiHXMAccessMutex(), Unable to Acquire Mutex, Exceeded Timeout of %d milliSeconds\n",
            static_cast<int>(timeoutMs));
    return HX_STATUS_MUTEX_UNAVAILABLE;
}

HX_UINT32 UnlockiHXMAccessMutex(OsdMutex* mutex) {
    // EPERM (not the owner) is the release after a failed acquisition: nothing to do.
    if (mutex != nullptr && pthread_mutex_unlock(&mutex->block->mutex) == 0 && hxm::osd::IsAccessMutex(mutex) &&
        t_accessDepth > 0) {
        --t_accessDepth;
    }
    return 0;
}
