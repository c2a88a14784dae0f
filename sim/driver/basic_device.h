// The simplest adapter behind a port: it answers the driver query and
// refuses every other command with kUnsupported. Stands in until a port is
// given a full adapter.
#pragma once

#include <string>

#include "sim/driver/config.h"
#include "sim/driver/device.h"

namespace hxsim {

class BasicDevice : public Device {
public:
    // The driver record's version text comes from the port's "driverVersion"
    // setting (default kDefaultDriverVersion).
    explicit BasicDevice(const PortConfig& port);
    void Handle(const Request& request, Reply& reply) override;

    static constexpr const char* kDefaultDriverVersion = "6.03.32";
    static constexpr std::size_t kDriverRecordSize = 200;
    static constexpr std::size_t kVersionTextSize = 128;

private:
    std::string driverVersion_;
};

}  // namespace hxsim
