// Probes of the access mutex from a thread other than the caller's. The
// mutex is machine-wide, so other test processes may hold it for a moment:
// a probe that must succeed waits long enough to outlast them, a probe that
// must fail only briefly.
#pragma once

#include <thread>

#include "osdep/osd.h"

namespace hxm::test {

inline bool OtherThreadCanLock(HX_UINT32 timeoutMs) {
    bool acquired = false;
    std::thread other([&] {
        OsdMutex* mutex = OSD_AccessMutex();
        acquired = LockiHXMAccessMutex(mutex, timeoutMs) == 0;
        UnlockiHXMAccessMutex(mutex);
    });
    other.join();
    return acquired;
}

// True when no frame of the calling thread still owns the mutex.
inline bool MutexIsFree() { return OtherThreadCanLock(5000); }
// True when another thread cannot take the mutex within 50 ms.
inline bool MutexIsHeld() { return !OtherThreadCanLock(50); }

}  // namespace hxm::test
