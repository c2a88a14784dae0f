// The virtual clock behind the hooks of osd_hooks.h, as the time functions of
// the OS layer read it.
#pragma once

#include <cstdint>

namespace hxm::osd {

// True while the virtual clock is on.
bool VirtualClockOn();
// The virtual time in milliseconds since 1970.
std::uint64_t VirtualClockMs();
// A sleep while the virtual clock is on: advances the clock and counts the
// milliseconds slept.
void VirtualSleep(std::uint64_t milliseconds);

}  // namespace hxm::osd
