// The device map file: every value the library looks up, in contents of any
// shape.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "osdep/posix/osd_device_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    hxm::osd::DeviceMapValue value;
    for (const char* key : {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 3",
                            "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 127"}) {
        for (const char* name : {"Driver", "Interrupt", "Device"}) hxm::osd::FindDeviceMapValue(contents, key, name, &value);
    }
    return 0;
}
