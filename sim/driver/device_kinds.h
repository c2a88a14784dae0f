// What answers behind a simulated SCSI port, chosen by the port's "kind" in
// the configuration. A kind registers a factory; the factory reads the port's
// model and settings. Built in: "basic" (BasicDevice) and "none" (another
// driver's port: no device of ours).
//
// A kind in another source file registers itself with a DeviceKindRegistrar
// at namespace scope; that file must then be linked into the program (a
// static library drops object files nothing refers to).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "sim/driver/config.h"
#include "sim/driver/device.h"

namespace hxsim {

class FaultInjector;

struct DeviceContext {
    const PortConfig& port;
    std::filesystem::path stateDir;  // devices may keep state files here
    FaultInjector& faults;           // for the device's own fault actions
    const nlohmann::json* network = nullptr;  // the configuration's "network" object, if any
};

// Returns the device, or nullptr with a message in error.
using DeviceFactory = std::function<std::unique_ptr<Device>(const DeviceContext& context, std::string& error)>;

inline constexpr const char* kKindNone = "none";
inline constexpr const char* kKindBasic = "basic";

// Registers (or replaces) the factory of a kind.
void RegisterDeviceKind(const std::string& kind, DeviceFactory factory);
bool IsKnownDeviceKind(const std::string& kind);
// Builds the device of a port. Kind "none" gives nullptr with an empty error.
std::unique_ptr<Device> MakeDevice(const DeviceContext& context, std::string& error);

struct DeviceKindRegistrar {
    DeviceKindRegistrar(const std::string& kind, DeviceFactory factory) {
        RegisterDeviceKind(kind, std::move(factory));
    }
};

}  // namespace hxsim
