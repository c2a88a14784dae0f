// Named, automatically resetting events shared between processes. An event is
// a signalled flag with a process-shared mutex and condition variable in a
// shared-memory object.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "osdep/osd.h"
#include "osdep/posix/osd_names.h"

struct OsdEvent {
    std::atomic<std::uint32_t> ready;
    std::uint32_t signalled;
    pthread_mutex_t mutex;
    pthread_cond_t changed;
};

namespace {

using EventBlock = OsdEvent;

constexpr std::uint32_t kEventMarker = 0x56454831;  // "1HEV": an event block of this layout

constexpr int kWaitSignalled = kOsdWaitSignalled;
constexpr int kWaitTimeout = kOsdWaitTimeout;
constexpr int kWaitFailed = kOsdWaitFailed;
constexpr HX_UINT32 kWaitForever = kOsdWaitForever;

int InitEventBlock(void* view) {
    auto* block = static_cast<EventBlock*>(view);
    block->signalled = 0;
    pthread_mutexattr_t mutexAttributes;
    int rc = pthread_mutexattr_init(&mutexAttributes);
    if (rc != 0) return rc;
    rc = pthread_mutexattr_setpshared(&mutexAttributes, PTHREAD_PROCESS_SHARED);
    // Robust, so that a process killed while it held the event's mutex does
    // not stop the others from ever using the event again.
    if (rc == 0) rc = pthread_mutexattr_setrobust(&mutexAttributes, PTHREAD_MUTEX_ROBUST);
    if (rc == 0) rc = pthread_mutex_init(&block->mutex, &mutexAttributes);
    pthread_mutexattr_destroy(&mutexAttributes);
    if (rc != 0) return rc;

    pthread_condattr_t condAttributes;
    rc = pthread_condattr_init(&condAttributes);
    if (rc != 0) return rc;
    rc = pthread_condattr_setpshared(&condAttributes, PTHREAD_PROCESS_SHARED);
    if (rc == 0) rc = pthread_condattr_setclock(&condAttributes, CLOCK_MONOTONIC);
    if (rc == 0) rc = pthread_cond_init(&block->changed, &condAttributes);
    pthread_condattr_destroy(&condAttributes);
    return rc;
}

// Locks the event's mutex, repairing it when a holder died (the state it
// guards is one flag, always consistent).
bool LockEvent(EventBlock* block) {
    const int rc = pthread_mutex_lock(&block->mutex);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(&block->mutex);
    return rc == 0 || rc == EOWNERDEAD;
}

// One block per event name and process, kept to process end, so that a
// table reset followed by a new set-up maps nothing new.
EventBlock* OpenEvent(const char* name) {
    static std::mutex lock;
    static auto* opened = new std::map<std::string, EventBlock*>;
    std::string objectName;
    if (!hxm::osd::ObjectName(name, &objectName)) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    auto found = opened->find(objectName);
    if (found != opened->end()) return found->second;
    void* view = hxm::osd::OpenPublishedObject(name, sizeof(EventBlock), kEventMarker, InitEventBlock);
    if (view == nullptr) {
        OSD_LOG(HX_TRACE_ERROR, "HXM: cannot use the event %s: %s\n", name, hxm::osd::LastObjectProblem().c_str());
        return nullptr;
    }
    auto* block = static_cast<EventBlock*>(view);
    opened->emplace(std::move(objectName), block);
    return block;
}

// Waits for the event and resets it; kWaitSignalled, kWaitTimeout or kWaitFailed.
int WaitEvent(EventBlock* block, HX_UINT32 timeoutMs) {
    if (!LockEvent(block)) return kWaitFailed;
    const timespec deadline = hxm::osd::DeadlineAfter(CLOCK_MONOTONIC, timeoutMs);
    int result = kWaitSignalled;
    while (block->signalled == 0) {
        const int rc = timeoutMs == kWaitForever ? pthread_cond_wait(&block->changed, &block->mutex)
                                                 : pthread_cond_timedwait(&block->changed, &block->mutex, &deadline);
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(&block->mutex);
        } else if (rc == ETIMEDOUT) {
            result = kWaitTimeout;
            break;
        } else if (rc != 0) {
            result = kWaitFailed;
            break;
        }
    }
    // A signal that arrived with the time-out still counts.
    if (block->signalled != 0) {
        block->signalled = 0;
        result = kWaitSignalled;
    }
    pthread_mutex_unlock(&block->mutex);
    return result;
}

bool SetEvent(EventBlock* block) {
    if (!LockEvent(block)) return false;
    block->signalled = 1;
    // Every waiter wakes and the first one takes the signal; the others wait
    // on. Waking all (rather than one) keeps a waiter that was killed while
    // waiting from swallowing the wake-up.
    pthread_cond_broadcast(&block->changed);
    pthread_mutex_unlock(&block->mutex);
    return true;
}

}  // namespace

OsdEvent* OSD_OpenEvent(const char* name) { return name != nullptr ? OpenEvent(name) : nullptr; }

int OSD_WaitEvent(OsdEvent* event, HX_UINT32 timeoutMs) {
    return event != nullptr ? WaitEvent(event, timeoutMs) : kWaitFailed;
}

bool OSD_SetEvent(OsdEvent* event) { return event != nullptr && SetEvent(event); }
