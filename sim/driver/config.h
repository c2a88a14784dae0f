// The simulated driver's configuration: its SCSI ports, kept as JSON in the
// state folder (DIR/config.json).
//
//   {"ports": [{"number": 0, "driver": "vna61xx", "interrupt": 11,
//               "kind": "basic", "model": "", ...device settings...}, ...]}
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hxsim {

inline constexpr std::uint32_t kMaxPortNumber = 127;

struct PortConfig {
    std::uint32_t number = 0;
    std::string driver;          // the device map's "Driver" value
    std::uint32_t interrupt = 0; // the device map's "Interrupt" value
    std::string kind = "basic";  // what answers behind the port ("none": another driver's port)
    std::string model;           // chosen by the kind's factory
    nlohmann::json settings = nlohmann::json::object();  // the whole port object, for device settings
};

struct DriverConfig {
    std::vector<PortConfig> ports;
    // Where the adapters' sessions reach the network (sim/firmware/target_network.h).
    nlohmann::json network;
};

// The set used when a state folder is created without a configuration file:
// one port for each driver-name prefix of the adapters, another driver's SCSI
// port, and an adapter port whose Interrupt is 0; not numbered contiguously.
DriverConfig DefaultConfig();

// Replaces the set used for a new state folder (nullptr: back to DefaultConfig).
// The simulated adapters install theirs (sim/simulator.h).
using DefaultConfigProvider = DriverConfig (*)();
void SetDefaultConfigProvider(DefaultConfigProvider provider);

// false with a message for a malformed configuration (wrong types, a port
// number above 127 or given twice, an unknown kind).
bool ParseConfig(const nlohmann::json& json, DriverConfig& config, std::string& error);
nlohmann::json ConfigToJson(const DriverConfig& config);

inline constexpr const char* kConfigFileName = "config.json";

// The configuration of a state folder: from configFile when given (and then
// written to DIR/config.json), else DIR/config.json, else the default set
// (written there). Creates DIR (owner and group only) if needed.
bool LoadStateConfig(const std::filesystem::path& stateDir, const std::optional<std::filesystem::path>& configFile,
                     DriverConfig& config, std::string& error);

}  // namespace hxsim
