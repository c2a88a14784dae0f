/*
 * Copies the diagnostics settings present in a JSON object into a DiagSettings, checking each
 * one's type and range first and stopping at the first bad one.
 */
#include "sim/firmware/diag_settings.h"

#include <nlohmann/json.hpp>

namespace hxsim::fw {

// Absent keys keep their current value, and a non-object changes nothing yet succeeds. Fields are
// assigned as they pass, so after false the earlier ones already hold their new values.
bool ApplyDiagSettings(const nlohmann::json& s, DiagSettings& diag, std::string& error) {
    if (!s.is_object()) return true;
    auto flag = [&](const char* name, bool& out) {
        if (!s.contains(name)) return true;
        if (!s.at(name).is_boolean()) {
            error = std::string(name) + " must be true or false";
            return false;
        }
        out = s.at(name).get<bool>();
        return true;
    };
    if (!flag("loopbackPlug", diag.loopbackPlug) || !flag("crashRecord", diag.crashRecord)) return false;
    if (s.contains("coreDumpSize")) {
        const auto& v = s.at("coreDumpSize");
        // Compared at 64 bits before narrowing, since 4294967297 would otherwise be stored as 1.
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0x0FA00000u) {
            error = "coreDumpSize must be a byte count of at most 262144000";
            return false;
        }
        diag.coreDumpSize = v.get<std::uint32_t>();
    }
    if (s.contains("pingPort")) {
        const auto& v = s.at("pingPort");
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() == 0 || v.get<std::uint64_t>() > 65535) {
            error = "pingPort must be a TCP port, 1 to 65535";
            return false;
        }
        diag.pingPort = v.get<std::uint16_t>();
    }
    return true;
}

}  // namespace hxsim::fw
