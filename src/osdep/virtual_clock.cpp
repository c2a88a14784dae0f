// The virtual clock: tests switch it on so that the library's fixed pauses
// cost no wall time and its time stamps are predictable.
#include "osdep/virtual_clock.h"

#include <atomic>

#include "osdep/osd_hooks.h"

namespace {

constinit std::atomic<bool> g_on{false};
constinit std::atomic<std::uint64_t> g_nowMs{0};
constinit std::atomic<std::uint64_t> g_sleptMs{0};

}  // namespace

namespace hxm::osd {

bool VirtualClockOn() { return g_on.load(std::memory_order_acquire); }

std::uint64_t VirtualClockMs() { return g_nowMs.load(std::memory_order_acquire); }

void VirtualSleep(std::uint64_t milliseconds) {
    g_nowMs.fetch_add(milliseconds, std::memory_order_acq_rel);
    g_sleptMs.fetch_add(milliseconds, std::memory_order_acq_rel);
}

}  // namespace hxm::osd

extern "C" {

void hxm_osd_use_virtual_clock(int on, std::uint64_t startMs) {
    if (on) {
        g_nowMs.store(startMs, std::memory_order_release);
        g_sleptMs.store(0, std::memory_order_release);
    }
    g_on.store(on != 0, std::memory_order_release);
}

void hxm_osd_advance_virtual_clock(std::uint64_t milliseconds) {
    g_nowMs.fetch_add(milliseconds, std::memory_order_acq_rel);
}

std::uint64_t hxm_osd_virtual_clock_ms(void) { return g_nowMs.load(std::memory_order_acquire); }

std::uint64_t hxm_osd_virtual_slept_ms(void) { return g_sleptMs.load(std::memory_order_acquire); }

}
