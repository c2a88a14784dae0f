// Parts of the simulated firmware kept in their own files. Each adapter
// builds one of every extension when it starts and offers it each request
// before its own handlers; an extension answers the requests it knows and
// leaves the others alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/driver/device.h"
#include "sim/firmware/adapter_config.h"
#include "sim/firmware/data_areas.h"
#include "sim/firmware/flash_array.h"
#include "sim/firmware/passthru_record.h"
#include "sim/firmware/port_statistics.h"

namespace hxsim {
class FaultInjector;
}

namespace hxsim::fw {

class EventQueue;

// What of the adapter an extension may use. The adapter outlives its
// extensions and calls them under its own lock.
struct AdapterParts {
    const AdapterConfig& config;
    DataAreas& areas;
    std::filesystem::path stateDir;  // empty: nothing is kept
    std::uint32_t port = 0;
    FaultInjector* faults = nullptr;
    FlashArray* flash = nullptr;     // the adapter's flash chip
    PortStatistics* statistics = nullptr;  // the port's counters (what carries traffic counts it)
    EventQueue* events = nullptr;    // the driver's event queue of the port (event_queue.h)
};

class AdapterExtension {
public:
    virtual ~AdapterExtension() = default;
    // true when the request was this extension's (reply filled in).
    virtual bool Handle(const Request& request, Reply& reply) = 0;
    // The adapter was reset: what the extension runs is loaded again from
    // flash, as when the adapter starts.
    virtual void Reset() {}
};

// The two ways an extension answers: with data (Status 16 when they do not
// fit the caller's buffer, which then gets what fits), or with a refusal.
inline void AnswerRequest(Reply& reply, std::vector<std::uint8_t> data, std::uint32_t capacity) {
    reply.status = data.size() > capacity ? drv::kBufferTooSmallCopied : drv::kSuccess;
    reply.data = std::move(data);
}
inline void RefuseRequest(Reply& reply, std::uint32_t status, std::uint16_t driverError = 0) {
    reply.status = status;
    reply.driverErrorCode = driverError;
    reply.data.clear();
}

// A 32-bit number argument of a fault rule's action, or fallback when it is
// missing, not a whole number, negative or too large.
std::uint32_t FaultArgNumber(const nlohmann::json& args, const char* name, std::uint32_t fallback);

// The flash error numbers the driver leaves in DriverErrorCode.
inline constexpr std::uint16_t kFlashErrorIncomplete = 11;
inline constexpr std::uint16_t kFlashErrorAddress = 12;
inline constexpr std::uint16_t kFlashErrorSave = 13;
// The firmware did not start (its flash image is not whole).
inline constexpr std::uint16_t kErrorFirmwareDown = 14;

// Answers a flash access of a data passthru request: on success the record
// with `data` in the request's form, else Status 1 with the flash error
// number of the result.
void AnswerFlashRequest(FlashResult result, std::span<const std::uint8_t> request, const PassthruRecord& record,
                        std::span<const std::uint8_t> data, Reply& reply);

// One of every extension for a starting adapter.
std::vector<std::unique_ptr<AdapterExtension>> MakeAdapterExtensions(const AdapterParts& parts);

}  // namespace hxsim::fw
