// The simulated ports in this system's registry (or wine prefix's): one
// volatile key "HARDWARE\DEVICEMAP\Scsi\Scsi Port N" under HKEY_LOCAL_MACHINE
// per port of a running hxsimd, with the values Driver, Interrupt and Device
// (the simulator's TCP endpoint, for the ports it has a device behind).
// Used by hxsimreg and by the Windows tests that load their own ports.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace hxsim {

// Removes the port keys whose Device value is a simulator endpoint ("tcp:");
// the keys of real ports are left alone.
void RemoveSimulatedPorts();

// Writes the keys of `ports` (hxsimd's port list) pointing at `endpoint`;
// false with a message at the first that cannot be written.
bool WriteSimulatedPorts(const nlohmann::json& ports, const std::string& endpoint, std::string& error);

}  // namespace hxsim
