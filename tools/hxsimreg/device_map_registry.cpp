/*
 * Keeps simulated SCSI ports in the registry's device map under HKEY_LOCAL_MACHINE. Removal
 * recognises simulator entries by the "tcp:" prefix of their Device value, and writing creates a
 * volatile key per port from a JSON list. Writing does not clear old entries, so a caller
 * replacing one map with another removes first.
 */
#include "hxsimreg/device_map_registry.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace hxsim {

namespace {
constexpr const char* kScsiKey = "HARDWARE\\DEVICEMAP\\Scsi";
}  // namespace

void RemoveSimulatedPorts() {
    HKEY scsi = nullptr;
    // If the map does not exist or access is denied, the function returns quietly without removing
    // anything.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kScsiKey, 0, KEY_READ | KEY_WRITE, &scsi) != ERROR_SUCCESS) return;
    // Names are collected first and deleted afterwards, because deleting during the enumeration
    // would shift the indexes and skip keys.
    std::vector<std::string> ours;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // The call overwrites length with the name's length, so it must be reset on each pass.
        DWORD length = sizeof name;
        if (RegEnumKeyExA(scsi, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        char device[256] = {};
        DWORD size = sizeof device - 1;
        // A key whose Device is missing or is not a string fails here and is kept.
        if (RegGetValueA(scsi, name, "Device", RRF_RT_REG_SZ, nullptr, device, &size) == ERROR_SUCCESS &&
            std::strncmp(device, "tcp:", 4) == 0)
            ours.emplace_back(name);
    }
    for (const std::string& name : ours) RegDeleteKeyA(scsi, name.c_str());
    RegCloseKey(scsi);
}

namespace {

bool WritePort(const nlohmann::json& port, const std::string& endpoint, std::string& error) {
    // Absent members fall back to 0 or an empty string, while a member of the wrong type makes the
    // JSON library throw.
    const auto number = port.value("number", 0u);
    const std::string driver = port.value("driver", std::string());
    const DWORD interrupt = port.value("interrupt", 0u);
    const std::string key = std::string(kScsiKey) + "\\Scsi Port " + std::to_string(number);
    HKEY handle = nullptr;
    // An existing key is opened rather than refused, and its values are then overwritten.
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr,
                              &handle, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExA(handle, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                            static_cast<DWORD>(driver.size() + 1));
        if (rc == ERROR_SUCCESS)
            rc = RegSetValueExA(handle, "Interrupt", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&interrupt),
                                sizeof interrupt);
        // A port without a device gets no Device value. rc keeps the first failure, and the later
        // values are then skipped.
        if (rc == ERROR_SUCCESS && port.value("hasDevice", false))
            rc = RegSetValueExA(handle, "Device", 0, REG_SZ, reinterpret_cast<const BYTE*>(endpoint.c_str()),
                                static_cast<DWORD>(endpoint.size() + 1));
        RegCloseKey(handle);
    }
    if (rc != ERROR_SUCCESS) error = key + ": error " + std::to_string(rc);
    return rc == ERROR_SUCCESS;
}

}  // namespace

bool WriteSimulatedPorts(const nlohmann::json& ports, const std::string& endpoint, std::string& error) {
    if (!ports.is_array()) {
        error = "bad port list";
        return false;
    }
    // Ports written before a failure stay in the registry. An empty list succeeds without writing.
    for (const auto& port : ports) {
        if (!port.is_object()) {
            error = "bad port record";
            return false;
        }
        if (!WritePort(port, endpoint, error)) return false;
    }
    return true;
}

}  // namespace hxsim
