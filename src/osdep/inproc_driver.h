// The in-process driver installed through hxm_osd_set_inproc_driver: the
// device backend behind "inproc:" endpoints of the device map.
#pragma once

#include <cstdint>

namespace hxm::osd {

// Opens the device of a port; 0 on success, else an OS error number (ENODEV
// when no in-process driver is installed).
std::uint32_t InprocOpen(std::uint32_t port);
void InprocClose(std::uint32_t port);
// One control request, as OSD_DeviceIoControl. A driver removed while the
// device was open fails the call with ENODEV.
bool InprocIoctl(std::uint32_t port, std::uint32_t ioctlCode, void* buffer, std::uint32_t inLength,
                 std::uint32_t outLength, std::uint32_t* bytesReturned, std::uint32_t* osError);

}  // namespace hxm::osd
