// The simulated driver running in this process: it serves the "inproc:"
// endpoints of the library's device map. One at a time per process (the
// library has one in-process driver hook).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sim/driver/driver.h"

namespace hxsim {

inline constexpr const char* kInprocDeviceMapName = "devicemap.inproc";

class EmbeddedDriver {
public:
    // Starts the driver of the state folder, installs it as the library's
    // in-process driver, writes DIR/devicemap.inproc and points the library's
    // registry reads at it. nullptr with a message on failure.
    static std::unique_ptr<EmbeddedDriver> Start(const std::filesystem::path& stateDir,
                                                 const std::optional<std::filesystem::path>& configFile,
                                                 std::string& error);
    // Removes the hook, returns the registry reads to $HXM_DEVICE_MAP and
    // removes the device map file.
    ~EmbeddedDriver();
    EmbeddedDriver(const EmbeddedDriver&) = delete;
    EmbeddedDriver& operator=(const EmbeddedDriver&) = delete;

    Driver& driver() { return *driver_; }
    const std::filesystem::path& deviceMapPath() const { return deviceMap_; }

private:
    EmbeddedDriver(std::unique_ptr<Driver> driver, std::filesystem::path deviceMap);

    std::unique_ptr<Driver> driver_;
    std::filesystem::path deviceMap_;
};

}  // namespace hxsim
