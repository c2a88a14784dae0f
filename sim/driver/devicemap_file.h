// The device map file that points the library at the simulated ports: one
// section per SCSI port, in the form the library's registry reads expect:
//
//   [HARDWARE\DEVICEMAP\Scsi\Scsi Port 0]
//   Driver=vna61xx
//   Interrupt=dword:11
//   Device=unix:/tmp/state/hxsimd.sock
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/driver/driver.h"

namespace hxsim {

std::string DeviceMapText(const std::vector<PortInfo>& ports, const std::string& endpoint);
bool WriteDeviceMap(const std::filesystem::path& path, const std::vector<PortInfo>& ports,
                    const std::string& endpoint, std::string& error);

}  // namespace hxsim
