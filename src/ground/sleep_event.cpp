// The wake-up events "SleepMutex%d": one named event per adapter-table entry,
// kept in the entry once set up.
#include "ground/sleep_event.h"

#include <atomic>
#include <cstdio>

#include "ground/adapter_table.h"
#include "ground/trace.h"
#include "osdep/osd.h"

namespace {

// A stop may wake an entry's thread while another thread of the process sets
// the entry's event up: the ready flag publishes the event it guards.
std::atomic_ref<HX_UINT8> ReadyFlag(HX_UINT32 handle) { return std::atomic_ref(hxm::globalDevice[handle].sleepReady); }

bool SleepReady(HX_UINT32 handle) {
    return hxm::IsTableIndex(handle) && ReadyFlag(handle).load(std::memory_order_acquire) != 0;
}

OsdEvent* EntryEvent(HX_UINT32 handle) {
    if (!SleepReady(handle)) return nullptr;
    return reinterpret_cast<OsdEvent*>(hxm::globalDevice[handle].hSleepEvent);
}

}  // namespace

int OSD_SetupSleep(HX_UINT32 handle) {
    if (SleepReady(handle)) {
        HXTRACE_ND(HX_TRACE_WARNING, "OSD_SetupSleep: Sleep all ready Initialized\n");
        return 0;
    }
    OsdEvent* event = nullptr;
    if (hxm::IsTableIndex(handle)) {
        char name[32];
        std::snprintf(name, sizeof name, "SleepMutex%d", static_cast<int>(handle));
        event = OSD_OpenEvent(name);
    }
    if (event == nullptr) {
        HXTRACE_ND(HX_TRACE_ERROR, "OSD_SetupSleep: Could not create event\n");
        return -1;
    }
    hxm::globalDevice[handle].hSleepEvent = reinterpret_cast<OSD_HANDLE>(event);
    ReadyFlag(handle).store(1, std::memory_order_release);
    return 0;
}

int OSD_SleepWithSignal(HX_UINT32 handle, HX_UINT32 timeoutMs) {
    HXTRACE_ND(HX_TRACE_INFO, "Enter: OSD_SleepWithSignal, Device = %d\n", static_cast<int>(handle));
    OsdEvent* event = EntryEvent(handle);
    const int rc = event != nullptr ? OSD_WaitEvent(event, timeoutMs) : kOsdWaitFailed;
    HXTRACE_ND(HX_TRACE_INFO, "OSD_SleepWithSignal: done sleep, rc = %d (Interrupt = %d, Timeout = %d), Device = %d\n",
               rc, kOsdWaitSignalled, kOsdWaitTimeout, static_cast<int>(handle));
    if (rc == kOsdWaitSignalled) return 1;
    if (rc == kOsdWaitTimeout) return 0;
    return -1;
}

int OSD_BreakSleep(HX_UINT32 handle) {
    OsdEvent* event = EntryEvent(handle);
    if (event == nullptr || !OSD_SetEvent(event)) {
        HXTRACE_ND(HX_TRACE_ERROR, "OSD_BreakSleep: Set event failed\n");
        return -1;
    }
    return 1;
}
