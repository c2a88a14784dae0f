// The catalogue of simulated adapters: one entry per board a port can be
// configured as (its "model" in the configuration), including broken boards
// that tests ask for by name, and the default set of ports built from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sim/driver/config.h"
#include "sim/firmware/adapter_config.h"

namespace hxsim::fw {

inline constexpr const char* kKindAdapter = "adapter";

struct ModelInfo {
    std::string_view name;
    std::string_view description;
    std::uint32_t modelCode;  // what model detection makes of the board; 0: refused
    std::uint16_t ports;      // ports of the board
    bool broken;
    AdapterConfig (*make)();
};

std::span<const ModelInfo> Catalogue();
const ModelInfo* FindModel(std::string_view name);
// The model's configuration for one port of its board (boardPort and the
// port's PCI function set), nullopt for an unknown name.
std::optional<AdapterConfig> MakeModel(std::string_view name, std::uint16_t boardPort = 0);

// The default set: every board model once, two-port boards with both ports,
// numbered from firstPort on, kind "adapter".
std::vector<PortConfig> DefaultAdapterPorts(std::uint32_t firstPort = 0);

}  // namespace hxsim::fw
