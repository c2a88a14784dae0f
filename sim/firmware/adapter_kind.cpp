// The "adapter" kind of port: a simulated adapter of the catalogue, named by
// the port's "model" and adjusted by its settings.
#include "sim/firmware/adapter_kind.h"

#include <nlohmann/json.hpp>

#include "sim/driver/device_kinds.h"
#include "sim/firmware/adapter.h"
#include "sim/firmware/models.h"

namespace hxsim::fw {

std::unique_ptr<Device> MakeAdapter(const DeviceContext& context, std::string& error) {
    const auto& port = context.port;
    std::uint16_t boardPort = 0;
    if (port.settings.is_object() && port.settings.contains("boardPort") &&
        port.settings.at("boardPort").is_number_unsigned())
        boardPort = static_cast<std::uint16_t>(port.settings.at("boardPort").get<unsigned>());
    auto config = MakeModel(port.model, boardPort);
    if (!config) {
        error = "unknown adapter model \"" + port.model + "\"";
        return nullptr;
    }
    // The driver names the port in front of the message.
    if (!ApplySettings(port.settings, *config, error)) return nullptr;
    if (!ParseSessionSettings(port.settings, context.network != nullptr ? *context.network : nlohmann::json(),
                              config->sessions, error))
        return nullptr;
    if (port.settings.is_object() && port.settings.contains("textPassthru")) {
        if (!port.settings.at("textPassthru").is_boolean()) {
            error = "\"textPassthru\" must be true or false";
            return nullptr;
        }
        config->textPassthru = port.settings.at("textPassthru").get<bool>();
    }
    return Adapter::Create(std::move(*config), context.stateDir, port.number, &context.faults, error);
}

void RegisterAdapterKind() { RegisterDeviceKind(kKindAdapter, MakeAdapter); }

namespace {
const DeviceKindRegistrar kRegistrar(kKindAdapter, MakeAdapter);
}  // namespace

}  // namespace hxsim::fw
