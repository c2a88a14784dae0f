/*
 * Connects the library's in-process driver hook to a Driver in the same process. Start() builds
 * the driver, writes a device map whose ports all lead to "inproc:", then sets the hook and the
 * map path. From then on the three Inproc functions receive the library's calls, with the Driver
 * as their context pointer. The destructor undoes these settings and deletes the map.
 */
#include "sim/driver/embedded.h"

#include <cerrno>

#include "osdep/osd_hooks.h"
#include "sim/driver/devicemap_file.h"

namespace hxsim {
namespace {

std::uint32_t InprocOpen(void* context, std::uint32_t port) { return static_cast<Driver*>(context)->Open(port); }

// Driver::Open() only looks the port up and keeps no state, so there is nothing to undo.
void InprocClose(void*, std::uint32_t) {}

int InprocIoctl(void* context, std::uint32_t port, std::uint32_t ioctlCode, void* buffer, std::uint32_t inLength,
                std::uint32_t outLength, std::uint32_t* bytesReturned, std::uint32_t* osError) {
    std::uint32_t returned = 0;
    std::uint32_t error = 0;
    const bool ok = static_cast<Driver*>(context)->Ioctl(port, ioctlCode, static_cast<std::uint8_t*>(buffer), inLength,
                                                         outLength, returned, error);
    if (bytesReturned != nullptr) *bytesReturned = returned;
    if (osError != nullptr) *osError = error;
    return ok ? 1 : 0;
}

}  // namespace

EmbeddedDriver::EmbeddedDriver(std::unique_ptr<Driver> driver, std::filesystem::path deviceMap)
    : driver_(std::move(driver)), deviceMap_(std::move(deviceMap)) {}

std::unique_ptr<EmbeddedDriver> EmbeddedDriver::Start(const std::filesystem::path& stateDir,
                                                      const std::optional<std::filesystem::path>& configFile,
                                                      std::string& error) {
    auto driver = Driver::FromState(stateDir, configFile, error);
    if (driver == nullptr) return nullptr;
    const auto deviceMap = stateDir / kInprocDeviceMapName;
    // Comes before the hook is set, so a failure here leaves the library's settings as they were.
    if (!WriteDeviceMap(deviceMap, driver->Ports(), "inproc:", error)) return nullptr;
    std::unique_ptr<EmbeddedDriver> embedded(new EmbeddedDriver(std::move(driver), deviceMap));
    const hxm_inproc_driver hook{embedded->driver_.get(), InprocOpen, InprocClose, InprocIoctl};
    hxm_osd_set_inproc_driver(&hook);
    hxm_osd_set_device_map(deviceMap.c_str());
    return embedded;
}

EmbeddedDriver::~EmbeddedDriver() {
    // The hook's context is a plain pointer to the driver, which is destroyed after this body.
    hxm_osd_set_inproc_driver(nullptr);
    hxm_osd_set_device_map(nullptr);
    std::error_code ec;
    std::filesystem::remove(deviceMap_, ec);
}

}  // namespace hxsim
