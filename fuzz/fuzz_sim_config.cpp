// The simulator's configuration file as a state folder holds it (JSON of any
// shape), parsed and, when accepted, written back and parsed again.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/driver/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    hxsim::DriverConfig config;
    std::string error;
    if (!hxsim::ParseConfig(json, config, error)) return 0;
    hxsim::DriverConfig again;
    if (!hxsim::ParseConfig(hxsim::ConfigToJson(config), again, error)) __builtin_trap();
    return 0;
}
