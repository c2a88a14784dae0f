// Hooks for tests and the tool's embedded simulator. Exported from the shared
// library so that programs linking it can use them, but not part of the
// public API.
#pragma once

#include <cstdint>

#include "hxm/hxm_types.h"

extern "C" {

// Virtual clock: while on, OSD_Sleep advances the clock instead of waiting,
// and the millisecond clock and local time read it (start in ms since 1970).
HXM_API void hxm_osd_use_virtual_clock(int on, std::uint64_t startMs);
HXM_API void hxm_osd_advance_virtual_clock(std::uint64_t milliseconds);
HXM_API std::uint64_t hxm_osd_virtual_clock_ms(void);
// Total milliseconds OSD_Sleep was asked to sleep while the virtual clock was on.
HXM_API std::uint64_t hxm_osd_virtual_slept_ms(void);

// Device map file used for the registry reads, in place of $HXM_DEVICE_MAP.
// nullptr returns to the environment variable.
HXM_API void hxm_osd_set_device_map(const char* path);

// Longest time one request to a driver process (a "unix:" device) may take
// before the connection is closed and the request fails with ETIMEDOUT; 0
// returns to $HXM_DEVICE_TIMEOUT_MS or the default of 130 seconds.
HXM_API void hxm_osd_set_device_timeout(std::uint32_t milliseconds);

// How often the device map file has been opened and read (for benchmarks).
HXM_API std::uint64_t hxm_osd_device_map_reads(void);

// In-process driver: serves the device endpoints "inproc:" of the device map.
struct hxm_inproc_driver {
    void* context;
    // Opens the device of a port; 0 on success, else an OS error number.
    std::uint32_t (*open)(void* context, std::uint32_t port);
    void (*close)(void* context, std::uint32_t port);
    // One control request, as OSD_DeviceIoControl. Returns nonzero on success.
    int (*ioctl)(void* context, std::uint32_t port, std::uint32_t ioctlCode, void* buffer,
                 std::uint32_t inLength, std::uint32_t outLength, std::uint32_t* bytesReturned,
                 std::uint32_t* osError);
};
// Installs (or, with nullptr, removes) the in-process driver. The structure is
// copied.
HXM_API void hxm_osd_set_inproc_driver(const struct hxm_inproc_driver* driver);

}
