// The poll thread: one per adapter handle, it wakes at the poll interval,
// retrieves the handle's events and hands them to the application's callback
// with no lock held; it also reports a change of the number of adapters.
//
// Start and stop of one handle are serialised by the handle's own lock, which
// is never held across a wait or a callback. The stop flag is set to running
// by the start before the thread exists (a stop that comes first is never
// undone by the new thread), and a stop waits until the thread has ended.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "adapter/open_close.h"
#include "adapter/open_device.h"
#include "events/aen_state.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/sleep_event.h"
#include "ground/trace.h"
#include "hxm/hxm_open.h"

namespace hxm::events {
namespace {

constexpr HX_INT32 kMinPollIntervalMs = 100;
constexpr HX_UINT32 kMaxCycles = 0x4FFFF000u;
constexpr HX_UINT32 kStopWaitStepMs = 300;

enum : HX_UINT8 { kRunning = 0, kStopRequested = 1, kLeftLoop = 2 };

struct PollControl {
    std::mutex lock;                   // start and stop of this handle
    std::atomic<HX_UINT8> stop{kRunning};  // aenPollStop
    std::uint64_t stops = 0;           // stops requested so far (under lock)
    std::uint64_t starts = 0;          // starts that took the handle so far (under lock)
    bool clearOnExit = false;          // the thread clears the poll state when it ends
};

PollControl g_poll[kAdapterTableSize];

// The handle whose poll thread the calling thread is, 0 on any other thread.
thread_local HX_UINT32 t_pollHandle = 0;

// The number of adapters that answer. Ordinals are counted in port order, so
// the first ordinal without an adapter port ends the count.
HX_UINT32 CountAdapters() {
    HX_UINT32 found = 0;
    for (HX_UINT32 ordinal = 0; ordinal < kMaxScsiPorts; ++ordinal) {
        HX_UINT32 port = 0;
        if (!FindAdapterPort(ordinal, &port)) break;
        if (OSD_ScanDeviceiSCSI(ordinal) == 1) ++found;
    }
    return found;
}

void vnutil_AenPollFunction(void* context) {
    const auto handle = static_cast<HX_UINT32>(reinterpret_cast<std::uintptr_t>(context));
    if (handle == 0 || !IsTableIndex(handle)) {
        HXTRACE(handle, HX_TRACE_INFO, "Enter/EXIT: vnutil_AenPollFunction - WARNING NULL Device\n");
        return;
    }
    t_pollHandle = handle;
    PollControl& pc = g_poll[handle];
    GlobalDevice& d = globalDevice[handle];
    HXTRACE(handle, HX_TRACE_INFO, "Enter: vnutil_AenPollFunction\n");
    HXTRACE(handle, HX_TRACE_INFO, "vnutil_AenPollFunction, for device=0x%x\n", handle);
    std::unique_ptr<HX_AEN_RECORD[]> buffer(new HX_AEN_RECORD[kRingSize]);
    HX_UINT32 lastAdapters = 0;
    for (HX_UINT32 cycle = 0; cycle < kMaxCycles; ++cycle) {
        // Without a wake-up event the wait fails at once; the plain sleep then
        // keeps the pace.
        if (OSD_SleepWithSignal(handle, static_cast<HX_UINT32>(d.aen.pollInterval)) < 0)
            OSD_Sleep(static_cast<HX_UINT32>(d.aen.pollInterval));
        if (pc.stop.load() != kRunning) break;
        if (d.hDevice == OSD_INVALID_HANDLE) continue;
        std::memset(buffer.get(), 0, sizeof(HX_AEN_RECORD) * kRingSize);
        HX_UINT32 count = 0;
        HX_UINT32 overrun = 0;
        if (HX_UINT32 rc = HXGetAeniSCSI(handle, buffer.get(), kRingSize, &count, &overrun); rc != 0)
            HXTRACE(handle, HX_TRACE_ERROR, "vnutil_AenPollFunction: Count not retrieve AENs, rc = %x\n", rc);
        const HX_UINT32 adapters = CountAdapters();
        if (lastAdapters == 0) lastAdapters = adapters;
        const HX_AEN_CALLBACK callback = d.aen.callback;
        if (count > 0) {
            if (pc.stop.load() != kRunning) break;
            if (callback == nullptr) continue;
            HXTRACE(handle, HX_TRACE_INFO, "vnutil_AenPollFunction: Do callback\n");
            callback(handle, buffer.get(), count, overrun, adapters, 0);
            HXTRACE(handle, HX_TRACE_INFO, "vnutil_AenPollFunction: Done callback\n");
            lastAdapters = adapters;
        } else if (adapters != lastAdapters && callback != nullptr) {
            callback(handle, buffer.get(), 0, 0, adapters, 0);
            HXTRACE(handle, HX_TRACE_INFO, "vnutil_AenPollFunction: Done callback\n");
            lastAdapters = adapters;
        }
    }
    {
        std::lock_guard guard(pc.lock);
        pc.stop.store(kLeftLoop);
        // The handle was closed from this thread's own callback: nobody waits
        // for this thread, so it leaves the handle idle itself.
        if (pc.clearOnExit) {
            pc.clearOnExit = false;
            d.aen.callback = nullptr;
            d.aen.thread = OSD_INVALID_HANDLE;
        }
    }
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_AenPollFunction\n");
    t_pollHandle = 0;
}

// Asks the handle's thread to stop and wakes it; the thread it was, or
// OSD_INVALID_HANDLE. *starts: the starts so far.
OSD_HANDLE RequestStop(HX_UINT32 handle, bool clearOnExit, std::uint64_t* starts = nullptr) {
    PollControl& pc = g_poll[handle];
    OSD_HANDLE thread = OSD_INVALID_HANDLE;
    {
        std::lock_guard guard(pc.lock);
        pc.stop.store(kStopRequested);
        pc.stops += 1;
        if (starts != nullptr) *starts = pc.starts;
        if (clearOnExit && OSD_IsThreadActive(globalDevice[handle].aen.thread)) pc.clearOnExit = true;
        thread = globalDevice[handle].aen.thread;
    }
    (void)OSD_BreakSleep(handle);
    return thread;
}

void CloseHook(HX_UINT32 handle) {
    if (!IsTableIndex(handle)) return;
    if (t_pollHandle == handle) {
        // Closed from its own callback: the thread cannot be waited for here;
        // it ends when the callback returns.
        (void)RequestStop(handle, true);
    } else {
        (void)HXStopAENPoll(handle);
    }
    AccessMutexGuard lock;
    if (lock.Acquire() != 0) return;
    const bool enabled = globalDevice[handle].aen.area != nullptr;
    lock.Release();
    if (enabled) (void)HXDisableAeniSCSI(handle, 0);
}

}  // namespace

void InstallEventCloseHook() { SetAdapterCloseHook(&CloseHook); }

}  // namespace hxm::events

using namespace hxm;
using namespace hxm::events;

extern "C" HXM_API HX_UINT32 HXM_CALL HXStartAENPoll(HX_UINT32 handle, HX_INT32 interval, HX_AEN_CALLBACK callback) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter HXStartAENPoll\n");
    if (aenSupportDisabled.load() != 0) {
        HXTRACE(handle, HX_TRACE_INFO, "HXStartAENPoll - Exit: Not Starting AENS, AEN Support Disabled\n");
        return 0;
    }
    if (!IsValidHandle(handle)) {
        HXTRACE(handle, HX_TRACE_WARNING, "***HXStartAENPoll - Exit: Invalid Device Value=%d\n",
                static_cast<int>(handle));
        return HX_STATUS_INVALID_HANDLE;
    }
    HXTRACE(handle, HX_TRACE_INFO, "HXStartAENPoll- Device=%d\n", static_cast<int>(handle));
    InstallEventCloseHook();
    PollControl& pc = g_poll[handle];
    AenMembers& s = globalDevice[handle].aen;
    const HX_INT32 raised = interval < kMinPollIntervalMs ? kMinPollIntervalMs : interval;
    std::uint64_t stopsAtStart = 0;
    {
        std::lock_guard guard(pc.lock);
        if (s.callback != nullptr) {
            HXTRACE(handle, HX_TRACE_WARNING, "HXStartAENPoll: thread all ready active\n");
            return HX_STATUS_POLL_THREAD_ACTIVE;
        }
        if (callback == nullptr) {
            HXTRACE(handle, HX_TRACE_WARNING, "HXStartAENPoll: null callback\n");
            return HX_STATUS_INVALID_PARAMETER;
        }
        s.callback = callback;
        s.pollInterval = raised;
        pc.stop.store(kRunning);
        pc.clearOnExit = false;
        pc.starts += 1;
        stopsAtStart = pc.stops;
    }

    if (HX_UINT32 rc = HXEnableAeniSCSI(handle, interval); rc != 0) {
        HXTRACE(handle, HX_TRACE_WARNING, "HXStartAENPoll: Enable AENs failed.\n");
        if (rc != HX_STATUS_AEN_ALREADY_ENABLED) return rc;
    }
    {
        AccessMutexGuard lock;
        if (HX_UINT32 rc = lock.Acquire(); rc != 0) return rc;
        if (s.instanceId < 0 || s.instanceId >= static_cast<HX_INT32>(kMaxInstances)) {
            HXTRACE(handle, HX_TRACE_WARNING, "HXStartAENPoll: CANNOT Start-> Invalid localInstanceID = 0x%x, MAX=0x%x\n",
                    static_cast<HX_UINT32>(s.instanceId), kMaxInstances);
            return HX_STATUS_MAX_INSTANCES;
        }
        // Other instances judge this one's liveness by the raised interval.
        s.pollInterval = raised;
        if (s.area != nullptr) static_cast<HX_AEN_SHARED_AREA*>(s.area)->instance[s.instanceId].interval = raised;
    }
    if (HX_UINT32 rc = HXSetAENValidTime(handle, nullptr); rc != 0) {
        HXTRACE(handle, HX_TRACE_WARNING, "HXStartAENPoll: Set valid time failed.\n");
        return rc;
    }

    std::lock_guard guard(pc.lock);
    if (pc.stops != stopsAtStart) {
        // A stop came in while this start was on its way: it has already left
        // the handle idle, and no thread is started.
        HXTRACE(handle, HX_TRACE_INFO, "HXStartAENPoll: stopped before the thread started.\n");
        return 0;
    }
    if (OSD_StartThread(&vnutil_AenPollFunction, &s.thread, reinterpret_cast<void*>(std::uintptr_t{handle})) != 0) {
        s.thread = OSD_INVALID_HANDLE;
        HXTRACE(handle, HX_TRACE_WARNING, "HXStartAENPoll: Start thread failed.\n");
        return HX_STATUS_THREAD_CREATE_FAILED;
    }
    return 0;
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXStopAENPoll(HX_UINT32 handle) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: HXStopAENPoll\n");
    if (aenSupportDisabled.load() != 0) return 0;
    if (!IsTableIndex(handle)) {
        HXTRACE(handle, HX_TRACE_WARNING, "HXStopAENPoll: Invalid handle %u\n", handle);
        return HX_STATUS_INVALID_HANDLE;
    }
    if (t_pollHandle == handle) {
        HXTRACE(handle, HX_TRACE_WARNING,
                "HXStopAENPoll: called from the poll thread of this adapter, which it would wait for; refused\n");
        return HX_STATUS_POLL_THREAD_ACTIVE;
    }
    std::uint64_t starts = 0;
    const OSD_HANDLE thread = RequestStop(handle, false, &starts);
    while (OSD_IsThreadActive(thread)) OSD_Sleep(kStopWaitStepMs);
    {
        PollControl& pc = g_poll[handle];
        std::lock_guard guard(pc.lock);
        // A start that took the handle after this stop's request owns it now.
        if (pc.starts == starts) {
            AenMembers& s = globalDevice[handle].aen;
            s.callback = nullptr;
            s.thread = OSD_INVALID_HANDLE;
            pc.clearOnExit = false;
        }
    }
    HXTRACE(handle, HX_TRACE_INFO, "Exit: HXStopAENPoll\n");
    return 0;
}
