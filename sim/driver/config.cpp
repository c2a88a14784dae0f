/*
 * Turns a JSON port configuration into a DriverConfig and back, and decides which configuration a
 * state folder runs with. LoadStateConfig is the entry point: it takes the ports from a given
 * file, from the folder's own config.json or from a default set. Both file routes go through
 * ReadConfigFile, which parses the text and hands it to ParseConfig for checking. The default
 * route calls the provider held in a process-wide atomic pointer, so a provider has to be
 * installed before the load that should use it.
 */
#include "sim/driver/config.h"

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/driver/device_kinds.h"
#include "sim/driver/json_bytes.h"
#include "sim/driver/state_files.h"

namespace hxsim {

// Leaves model empty and settings an empty object, so ConfigToJson writes just the four fields set
// here for each port.
DriverConfig DefaultConfig() {
    auto port = [](std::uint32_t number, const char* driver, std::uint32_t interrupt, const char* kind) {
        PortConfig p;
        p.number = number;
        p.driver = driver;
        p.interrupt = interrupt;
        p.kind = kind;
        return p;
    };
    DriverConfig config;
    config.ports = {
        port(0, "vna61xx", 11, "basic"),  port(1, "storahci", 16, "none"), port(2, "vn61xx", 9, "basic"),
        port(3, "vna61xx", 0, "basic"),   port(5, "vna6xsim", 5, "basic"), port(6, "vn6xsim", 7, "basic"),
        port(9, "VNISOSIM", 5, "basic"),
    };
    return config;
}

namespace {
std::atomic<DefaultConfigProvider> g_defaultProvider{nullptr};
}  // namespace

void SetDefaultConfigProvider(DefaultConfigProvider provider) { g_defaultProvider = provider; }

// Builds the result in a local and moves it into config as the last step, so a failure at any
// check leaves the caller's config as it was. Kinds are checked against the registered factories,
// so a kind must be registered before a configuration naming it is parsed.
bool ParseConfig(const nlohmann::json& json, DriverConfig& config, std::string& error) {
    DriverConfig parsed;
    try {
        if (!json.is_object() || !json.contains("ports") || !json.at("ports").is_array()) {
            error = "the configuration needs a \"ports\" array";
            return false;
        }
        std::set<std::uint32_t> numbers;
        for (const auto& item : json.at("ports")) {
            if (!item.is_object()) {
                error = "each port must be an object";
                return false;
            }
            PortConfig port;
            port.number = GetUnsigned<std::uint32_t>(item, "number");
            port.driver = item.value("driver", std::string());
            port.interrupt = GetUnsigned<std::uint32_t>(item, "interrupt", 0);
            port.kind = item.value("kind", std::string("basic"));
            port.model = item.value("model", std::string());
            // Keeps the whole port object, because a device reads its own keys from it, as
            // BasicDevice does with driverVersion, and ConfigToJson writes them back.
            port.settings = item;
            if (port.number > kMaxPortNumber) {
                error = "port number " + std::to_string(port.number) + " is above " + std::to_string(kMaxPortNumber);
                return false;
            }
            // insert reports false in second when the number is already in the set: with ports 0,
            // 3, 3 the third one fails here.
            if (!numbers.insert(port.number).second) {
                error = "port " + std::to_string(port.number) + " is given twice";
                return false;
            }
            if (port.driver.empty() || port.driver.size() > 255 || port.driver.find_first_of("\r\n") != std::string::npos) {
                error = "port " + std::to_string(port.number) + " needs a one-line \"driver\" text";
                return false;
            }
            if (!IsKnownDeviceKind(port.kind)) {
                error = "port " + std::to_string(port.number) + ": unknown kind \"" + port.kind + "\"";
                return false;
            }
            parsed.ports.push_back(std::move(port));
        }
    } catch (const nlohmann::json::exception& e) {
        error = std::string("malformed configuration: ") + e.what();
        return false;
    }
    if (json.contains("network")) {
        if (!json.at("network").is_object()) {
            error = "\"network\" must be an object";
            return false;
        }
        parsed.network = json.at("network");
    }
    config = std::move(parsed);
    return true;
}

// Starts each port from its settings, so keys this code doesn't know survive a load and save, then
// overwrites the typed fields, which win when the two differ.
nlohmann::json ConfigToJson(const DriverConfig& config) {
    nlohmann::json ports = nlohmann::json::array();
    for (const auto& port : config.ports) {
        nlohmann::json item = port.settings.is_object() ? port.settings : nlohmann::json::object();
        item["number"] = port.number;
        item["driver"] = port.driver;
        item["interrupt"] = port.interrupt;
        item["kind"] = port.kind;
        if (!port.model.empty()) item["model"] = port.model;
        ports.push_back(std::move(item));
    }
    nlohmann::json out{{"ports", std::move(ports)}};
    if (config.network.is_object()) out["network"] = config.network;
    return out;
}

namespace {

bool ReadConfigFile(const std::filesystem::path& path, DriverConfig& config, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value, which has to be tested
    // before use.
    nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded()) {
        error = path.string() + " is not valid JSON";
        return false;
    }
    if (!ParseConfig(json, config, error)) {
        error = path.string() + ": " + error;
        return false;
    }
    return true;
}

}  // namespace

// A given configFile wins over an existing config.json and replaces it, but only after it has
// parsed, so a bad file leaves the saved one alone. An existing config.json is returned as read,
// without being written again.
bool LoadStateConfig(const std::filesystem::path& stateDir, const std::optional<std::filesystem::path>& configFile,
                     DriverConfig& config, std::string& error) {
    if (!CreateStateDir(stateDir, error)) return false;
    const auto statePath = stateDir / kConfigFileName;
    std::error_code ec;
    if (configFile) {
        if (!ReadConfigFile(*configFile, config, error)) return false;
    } else if (std::filesystem::exists(statePath, ec)) {
        return ReadConfigFile(statePath, config, error);
    } else {
        // One load into a local, so the null test and the call see the same pointer even if
        // another thread replaces the provider in between.
        const DefaultConfigProvider provider = g_defaultProvider;
        config = provider != nullptr ? provider() : DefaultConfig();
    }
    return WriteFileAtomically(statePath, ConfigToJson(config).dump(2) + "\n", error);
}

}  // namespace hxsim
