// Named, automatically resetting events shared between processes: kernel
// events in the global namespace, with the same access list as the mutex.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "osdep/osd.h"
#include "osdep/win32/osd_win_objects.h"

// Opens a named event once per process and gives later callers the same OsdEvent, which they then
// wait on or set. Entries are never removed nor handles closed, so a returned pointer stays valid
// until the process ends.
struct OsdEvent {
    HANDLE handle;
};

OsdEvent* OSD_OpenEvent(const char* name) {
    static auto* lock = new std::mutex;
    static auto* opened = new std::map<std::string, OsdEvent*>;
    std::string objectName;
    if (name == nullptr || !hxm::osd::ObjectName(name, &objectName)) return nullptr;
    // Held from lookup to insertion, so two threads asking for the same new name cannot both
    // create an entry.
    std::lock_guard<std::mutex> guard(*lock);
    auto found = opened->find(objectName);
    if (found != opened->end()) return found->second;
    SECURITY_ATTRIBUTES* security = hxm::osd::ObjectSecurity();
    // The event starts unsignalled; if the object already exists, this opens it and leaves its
    // state alone.
    HANDLE handle = security != nullptr ? CreateEventA(security, FALSE, FALSE, objectName.c_str()) : nullptr;
    if (handle == nullptr) {
        OSD_LOG(HX_TRACE_ERROR, "HXM: cannot use the event %s: error %lu\n", name,
                static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    auto* event = new OsdEvent{handle};
    opened->emplace(std::move(objectName), event);
    return event;
}

int OSD_WaitEvent(OsdEvent* event, HX_UINT32 timeoutMs) {
    if (event == nullptr) return kOsdWaitFailed;
    switch (WaitForSingleObject(event->handle, timeoutMs == kOsdWaitForever ? INFINITE : timeoutMs)) {
        case WAIT_OBJECT_0:
            return kOsdWaitSignalled;
        case WAIT_TIMEOUT:
            return kOsdWaitTimeout;
        default:
            return kOsdWaitFailed;
    }
}

// Signals do not add up: two sets before any wait release only one waiter.
bool OSD_SetEvent(OsdEvent* event) { return event != nullptr && SetEvent(event->handle) != 0; }
