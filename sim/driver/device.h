// What a simulated port's device sees of a driver control request, and the
// interface a simulated adapter implements to answer it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hxsim {

// One request after the driver has checked the envelope.
struct Request {
    std::uint32_t port = 0;
    std::uint32_t command = 0;  // SRB_IO_CONTROL ControlCode
    std::uint16_t subCode = 0;
    std::uint16_t instance = 0;
    std::uint32_t param = 0;
    std::span<const std::uint8_t> data;  // ReqLen bytes from offset 140
    std::uint32_t responseCapacity = 0;  // RespLen as sent
};

// The device's answer; the driver writes it into the record.
struct Reply {
    std::uint32_t status = 0;        // driver Status, 0 success
    std::uint32_t detailStatus = 0;  // SCSI status when status is 15
    std::uint16_t driverErrorCode = 0;
    std::vector<std::uint8_t> data;  // response data; cut to the capacity by the driver
};

// Driver status words a device may answer with.
namespace drv {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kError = 1;
inline constexpr std::uint32_t kBusy = 2;
inline constexpr std::uint32_t kInvalidParameter = 6;
inline constexpr std::uint32_t kMailboxFailed = 11;
inline constexpr std::uint32_t kInvalidSubCode = 12;
inline constexpr std::uint32_t kVersionMismatch = 13;
inline constexpr std::uint32_t kScsiStatus = 15;
inline constexpr std::uint32_t kBufferTooSmallCopied = 16;
inline constexpr std::uint32_t kUnsupported = 20;  // unknown command
inline constexpr std::uint32_t kBufferTooSmall = 25;
}  // namespace drv

// The adapter behind one SCSI port.
class Device {
public:
    virtual ~Device() = default;
    virtual void Handle(const Request& request, Reply& reply) = 0;

    // What the port listing of the control channel shows of the device
    // besides the port's own fields (an object; may be empty).
    virtual nlohmann::json Describe() const { return nlohmann::json::object(); }
    // An action of the control channel for this device (hxsimctl): true with
    // its result, or false with a message.
    virtual bool Control(const std::string& action, const nlohmann::json& /*args*/, nlohmann::json& /*result*/,
                         std::string& error) {
        error = "the device of this port has no action " + action;
        return false;
    }
};

}  // namespace hxsim
