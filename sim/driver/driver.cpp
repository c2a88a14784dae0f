/*
 * Carries a control request from the raw buffer to a simulated device and back. Ioctl() finds the
 * port, has CheckEnvelope() judge the buffer, takes at most one fault rule, lets the device answer
 * unless the rule does, and has WriteReply() put the result into the same buffer. Failure and
 * reply alike append one journal entry. portsLock_ guards the port table and is not held while a
 * device handles a request; that runs under the port's own lock, so a slow device delays its own
 * port.
 */
#include "sim/driver/driver.h"

#include <csignal>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ground/le.h"
#include "sim/driver/device_kinds.h"
#include "sim/driver/envelope.h"

namespace hxsim {

Driver::Driver(std::filesystem::path stateDir) : stateDir_(std::move(stateDir)) {}
Driver::~Driver() = default;

std::unique_ptr<Driver> Driver::FromState(const std::filesystem::path& stateDir,
                                          const std::optional<std::filesystem::path>& configFile,
                                          std::string& error) {
    DriverConfig config;
    if (!LoadStateConfig(stateDir, configFile, config, error)) return nullptr;
    auto driver = std::make_unique<Driver>(stateDir);
    for (const auto& port : config.ports) {
        // The context refers to the local config, which ends with this function, so a device has
        // to copy whatever it keeps from port or network.
        DeviceContext context{port, stateDir, driver->faults(), &config.network};
        auto device = MakeDevice(context, error);
        // Null is a failure only with a message: kind "none" gives null and an empty error, and
        // its port is still added.
        if (device == nullptr && !error.empty()) {
            error = "port " + std::to_string(port.number) + ": " + error;
            return nullptr;
        }
        driver->AddPort(port.number, port.driver, port.interrupt, std::move(device));
    }
    return driver;
}

void Driver::AddPort(std::uint32_t number, std::string driverText, std::uint32_t interrupt,
                     std::unique_ptr<Device> device) {
    auto port = std::make_unique<Port>();
    port->number = number;
    port->driver = std::move(driverText);
    port->interrupt = interrupt;
    port->device = std::move(device);
    std::lock_guard lock(portsLock_);
    ports_[number] = std::move(port);
}

// Builds the new set on the side and swaps it in at the end, so a failing factory leaves the old
// ports, journal and rules in place.
bool Driver::LoadPorts(const DriverConfig& config, std::string& error, std::filesystem::path* folder) {
    std::filesystem::path dir;
    {
        std::lock_guard lock(portsLock_);
        // The counter gives each load of this driver its own folder: loaded1, then loaded2.
        // Without a state folder dir stays empty and nothing is created.
        dir = stateDir_.empty() ? stateDir_ : stateDir_ / ("loaded" + std::to_string(++loads_));
    }
    if (!dir.empty()) {
        std::error_code failed;
        std::filesystem::create_directories(dir, failed);
        if (failed) {
            error = dir.string() + ": " + failed.message();
            return false;
        }
    }
    std::map<std::uint32_t, std::unique_ptr<Port>> fresh;
    for (const auto& port : config.ports) {
        DeviceContext context{port, dir, faults_, &config.network};
        auto device = MakeDevice(context, error);
        if (device == nullptr && !error.empty()) {
            error = "port " + std::to_string(port.number) + ": " + error;
            return false;
        }
        auto entry = std::make_unique<Port>();
        entry->number = port.number;
        entry->driver = port.driver;
        entry->interrupt = port.interrupt;
        entry->device = std::move(device);
        fresh[port.number] = std::move(entry);
    }
    {
        std::lock_guard lock(portsLock_);
        // Old ports are parked, not freed, because a request may still be using a pointer from
        // FindPort(). Parking and swapping share one lock, since ports_ holds null pointers in
        // between.
        for (auto& [number, port] : ports_) replaced_.push_back(std::move(port));
        ports_ = std::move(fresh);
    }
    // Emptied in place, as the new devices may hold a reference to this injector from their
    // context.
    faults_.Clear();
    journal_.Clear();
    if (folder != nullptr) *folder = dir;
    return true;
}

std::vector<PortInfo> Driver::Ports() const {
    std::lock_guard lock(portsLock_);
    std::vector<PortInfo> ports;
    for (const auto& [number, port] : ports_) {
        PortInfo info{number, port->driver, port->interrupt, port->device != nullptr};
        // Describe() reads what the device was built with; no port lock.
        if (port->device != nullptr) info.details = port->device->Describe();
        ports.push_back(std::move(info));
    }
    return ports;
}

bool Driver::DeviceControl(std::uint32_t number, const std::string& action, const nlohmann::json& args,
                           nlohmann::json& result, std::string& error) {
    Port* port = FindPort(number);
    if (port == nullptr) {
        error = "no port " + std::to_string(number);
        return false;
    }
    // The same lock Ioctl() holds around Handle(), so an action cannot run in the middle of a
    // request to this device.
    std::lock_guard guard(port->lock);
    if (port->device == nullptr) {
        error = "port " + std::to_string(number) + " has no device of ours";
        return false;
    }
    return port->device->Control(action, args, result, error);
}

Driver::Port* Driver::FindPort(std::uint32_t number) const {
    // Covers the lookup only; callers use the pointer after the lock is released.
    std::lock_guard lock(portsLock_);
    auto it = ports_.find(number);
    return it == ports_.end() ? nullptr : it->second.get();
}

// A port without a device opens too; Ioctl() later refuses its well-formed requests with ENOTTY.
std::uint32_t Driver::Open(std::uint32_t port) const { return FindPort(port) != nullptr ? 0 : ENOENT; }

Device* Driver::DeviceOf(std::uint32_t port) const {
    Port* p = FindPort(port);
    return p != nullptr ? p->device.get() : nullptr;
}

namespace {

// Writes the answer into the record and the data area; returns the bytes
// returned by the OS call.
std::uint32_t WriteReply(std::uint8_t* buffer, std::uint32_t outLength, const Request& request, const Reply& reply,
                         std::optional<std::uint32_t> reportedRespLen, JournalEntry& entry) {
    const std::uint32_t produced = static_cast<std::uint32_t>(reply.data.size());
    // Cannot wrap, since CheckEnvelope() has turned away an outLength below 140. With 100 bytes
    // produced, a capacity of 64 and an outLength of 204, room is 64, 64 bytes are copied, RespLen
    // says 100 and the call returns 204.
    const std::uint32_t room = outLength - off::kData;
    const std::uint32_t copied = std::min({produced, request.responseCapacity, room});
    if (copied > 0) std::memcpy(buffer + off::kData, reply.data.data(), copied);
    const std::uint32_t respLen = reportedRespLen.value_or(produced);
    hxm::StoreLe32(buffer, off::kStatus, reply.status);
    hxm::StoreLe32(buffer, off::kDetailStatus, reply.detailStatus);
    hxm::StoreLe32(buffer, off::kRespLen, respLen);
    hxm::StoreLe16(buffer, off::kDriverErrorCode, reply.driverErrorCode);
    entry.status = reply.status;
    entry.detailStatus = reply.detailStatus;
    entry.driverErrorCode = reply.driverErrorCode;
    entry.respLen = respLen;
    entry.response.assign(buffer + off::kData, buffer + off::kData + copied);
    return off::kData + copied;
}

void ApplyOverride(const FaultRule& rule, Reply& reply) {
    if (rule.status) reply.status = *rule.status;
    if (rule.detailStatus) reply.detailStatus = *rule.detailStatus;
    if (rule.driverErrorCode) reply.driverErrorCode = *rule.driverErrorCode;
}

}  // namespace

bool Driver::Ioctl(std::uint32_t portNumber, std::uint32_t ioctlCode, std::uint8_t* buffer, std::uint32_t inLength,
                   std::uint32_t outLength, std::uint32_t& bytesReturned, std::uint32_t& osError) {
    bytesReturned = 0;
    osError = 0;
    JournalEntry entry;
    entry.port = portNumber;
    entry.ioctlCode = ioctlCode;
    entry.inLength = inLength;
    entry.outLength = outLength;
    // Copied now, because the reply is written over the same buffer.
    if (buffer != nullptr) entry.request.assign(buffer, buffer + inLength);

    // Moves the entry away, so it may run once per call, with Ioctl() returning straight after.
    auto fail = [&](std::uint32_t error) {
        entry.osOk = false;
        entry.osError = osError = error;
        journal_.Append(std::move(entry));
        return false;
    };

    Port* port = FindPort(portNumber);
    if (port == nullptr) return fail(ENODEV);
    if (buffer == nullptr) return fail(EFAULT);

    Request request;
    request.port = portNumber;
    const EnvelopeCheck check = CheckEnvelope(ioctlCode, buffer, inLength, outLength, request);
    if (inLength >= off::kData) {
        entry.command = request.command;
        entry.subCode = request.subCode;
        entry.instance = request.instance;
        entry.param = request.param;
        entry.reqLen = hxm::LoadLe32(buffer, off::kReqLen);
        entry.respCapacity = request.responseCapacity;
    }
    if (check.osError != 0) return fail(check.osError);
    if (port->device == nullptr) return fail(ENOTTY);  // another driver's port does not know our requests

    Reply reply;
    std::optional<std::uint32_t> reportedRespLen;
    if (check.status != 0) {
        // The OS call still succeeds and returns 140 bytes, with the refusal in Status. Take() is
        // not reached, so no fault rule loses a use.
        reply.status = check.status;
        request.responseCapacity = 0;  // nothing is copied for a refused record
    } else {
        std::optional<FaultRule> fault = faults_.Take(request, DriverFaultActions());
        if (fault) entry.fault = fault->name;
        if (fault && fault->action == "os-error") return fail(fault->osError);
        // The port's lock is not held yet, and after SIGCONT the request goes on to the device as
        // usual.
        if (fault && fault->action == "stop") ::raise(SIGSTOP);
        if (fault && fault->action == "reply") {
            ApplyOverride(*fault, reply);
            reply.data = fault->data;
            reportedRespLen = fault->respLen;
        } else {
            {
                std::lock_guard lock(port->lock);
                port->device->Handle(request, reply);
            }
            if (fault && fault->action == "override") ApplyOverride(*fault, reply);
            if (fault && fault->action == "short") {
                // Only ever shortens: with cutTo 20, 64 bytes become 20, but 8 stay 8 and RespLen
                // reports 8.
                if (reply.data.size() > fault->cutTo) reply.data.resize(fault->cutTo);
                reportedRespLen = static_cast<std::uint32_t>(reply.data.size());
            }
        }
    }
    bytesReturned = WriteReply(buffer, outLength, request, reply, reportedRespLen, entry);
    entry.bytesReturned = bytesReturned;
    journal_.Append(std::move(entry));
    return true;
}

}  // namespace hxsim
