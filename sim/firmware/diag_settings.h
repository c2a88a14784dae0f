// Port settings of the diagnostics a simulated adapter answers.
//
//   "loopbackPlug": true    a loopback plug is fitted: external loopback
//                           tests pass (without one they find no data)
//   "coreDumpSize": bytes   the core dump the firmware holds (0: none;
//                           default 4 MiB on later series, 96 KiB on the
//                           first series; at most 250 MiB)
//   "crashRecord": false    the firmware holds no crash record
//   "pingPort": port        the TCP port a ping of a loopback address tries
//                           (default 3260, the iSCSI port)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace hxsim::fw {

struct DiagSettings {
    bool loopbackPlug = false;
    std::optional<std::uint32_t> coreDumpSize;
    bool crashRecord = true;
    std::uint16_t pingPort = 3260;
};

// false with a message for a malformed value.
bool ApplyDiagSettings(const nlohmann::json& settings, DiagSettings& diag, std::string& error);

}  // namespace hxsim::fw
