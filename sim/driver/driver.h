// The simulated miniport driver: it owns the SCSI ports, checks the envelope
// of each control request, passes it to the port's device, and writes the
// device's answer back into the record. Every request is journaled; fault
// rules can change the answer.
//
// Replies: Status, DetailStatus, RespLen and DriverErrorCode are written into
// the record and the response data at offset 140. RespLen reports every byte
// the device produced, also when that is more than the capacity; only the
// capacity is copied into the buffer (the library copies min(RespLen,
// capacity)). Whether a short buffer is an error is the device's choice
// (Status 16 or 25).
//
// Refusals: an OS-call failure with ENOTTY for a control code other than
// IOCTL_SCSI_MINIPORT or a port that belongs to another driver, EINVAL for a
// buffer that cannot hold the header and record or whose control header is
// not ours (HeaderLength, signature, Length beyond the buffer); a Status for a
// bad driver record: 6 for its signature, Mode or lengths, 13 for Version.
//
// Thread-safe: requests to one port are answered one at a time, to different
// ports in parallel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/driver/config.h"
#include "sim/driver/device.h"
#include "sim/driver/faults.h"
#include "sim/driver/journal.h"

namespace hxsim {

struct PortInfo {
    std::uint32_t number = 0;
    std::string driver;
    std::uint32_t interrupt = 0;
    bool hasDevice = false;
    nlohmann::json details = nlohmann::json::object();  // the device's Describe()
};

class Driver {
public:
    explicit Driver(std::filesystem::path stateDir = {});
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The driver of a state folder (see LoadStateConfig), its ports built by
    // their kinds' factories. nullptr with a message on failure.
    static std::unique_ptr<Driver> FromState(const std::filesystem::path& stateDir,
                                             const std::optional<std::filesystem::path>& configFile,
                                             std::string& error);

    // Adds or replaces a port; device may be null (another driver's port).
    void AddPort(std::uint32_t number, std::string driverText, std::uint32_t interrupt,
                 std::unique_ptr<Device> device);
    std::vector<PortInfo> Ports() const;
    // Replaces every port by those of `config`, their devices fresh (their
    // state kept in a new folder under the state folder), and clears the
    // journal and the fault rules: a test in another process (a Windows test
    // under wine) starts its adapters as one in this process would. The
    // ports before stay allocated until the driver ends, so a request still
    // on its way to one finishes. false with a message (nothing changed)
    // when a device cannot be built. The devices' state folder in *folder.
    bool LoadPorts(const DriverConfig& config, std::string& error, std::filesystem::path* folder = nullptr);
    const std::filesystem::path& StateDir() const { return stateDir_; }

    // Opening a port's device: 0, or ENOENT when there is no such port.
    std::uint32_t Open(std::uint32_t port) const;

    // One OS control call on a buffer of max(inLength, outLength) bytes whose
    // first inLength bytes are the input; the output is written in place.
    // false when the OS call fails, with the error number in osError.
    bool Ioctl(std::uint32_t port, std::uint32_t ioctlCode, std::uint8_t* buffer, std::uint32_t inLength,
               std::uint32_t outLength, std::uint32_t& bytesReturned, std::uint32_t& osError);

    // The device behind a port, nullptr when there is none (tests reach a
    // simulated adapter's own state through it).
    Device* DeviceOf(std::uint32_t port) const;

    // An action for the device of a port (Device::Control), one at a time
    // with the port's requests. false with a message when there is no such
    // port or device or the device refuses.
    bool DeviceControl(std::uint32_t port, const std::string& action, const nlohmann::json& args,
                       nlohmann::json& result, std::string& error);

    Journal& journal() { return journal_; }
    FaultInjector& faults() { return faults_; }

private:
    struct Port {
        std::uint32_t number = 0;
        std::string driver;
        std::uint32_t interrupt = 0;
        std::unique_ptr<Device> device;
        std::mutex lock;
    };

    Port* FindPort(std::uint32_t number) const;

    std::filesystem::path stateDir_;
    mutable std::mutex portsLock_;
    std::map<std::uint32_t, std::unique_ptr<Port>> ports_;
    std::vector<std::unique_ptr<Port>> replaced_;  // guarded by portsLock_
    unsigned loads_ = 0;                           // guarded by portsLock_
    Journal journal_;
    FaultInjector faults_;
};

}  // namespace hxsim
