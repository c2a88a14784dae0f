#include "sim/driver/basic_device.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"
#include "hxm/hxm_ioctl.h"

namespace hxsim {

BasicDevice::BasicDevice(const PortConfig& port)
    : driverVersion_(port.settings.is_object() ? port.settings.value("driverVersion", std::string(kDefaultDriverVersion))
                                               : std::string(kDefaultDriverVersion)) {
    if (driverVersion_.size() >= kVersionTextSize) driverVersion_.resize(kVersionTextSize - 1);
}

void BasicDevice::Handle(const Request& request, Reply& reply) {
    if (request.command == EXT_CC_QUERY && request.subCode == EXT_SC_QUERY_DRIVER) {
        // The driver record: the version text (128 bytes, NUL padded), then
        // the driver's numbers, of which only the interface version is set.
        reply.data.assign(kDriverRecordSize, 0);
        std::memcpy(reply.data.data(), driverVersion_.data(), driverVersion_.size());
        hxm::StoreLe16(reply.data.data(), 128, HX_IOCTL_VERSION);
        reply.status = drv::kSuccess;
        return;
    }
    reply.status = drv::kUnsupported;
}

}  // namespace hxsim
