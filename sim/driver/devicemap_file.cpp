/*
 * Turns the port list into device map text and writes it to disk, with the same endpoint in every
 * section, so only the port number tells the sections' targets apart.
 */
#include "sim/driver/devicemap_file.h"

#include "sim/driver/state_files.h"

namespace hxsim {

std::string DeviceMapText(const std::vector<PortInfo>& ports, const std::string& endpoint) {
    std::string text;
    // Ports without a device are listed too.
    for (const auto& port : ports) {
        text += "[HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + std::to_string(port.number) + "]\n";
        text += "Driver=" + port.driver + "\n";
        text += "Interrupt=dword:" + std::to_string(port.interrupt) + "\n";
        text += "Device=" + endpoint + "\n\n";
    }
    return text;
}

bool WriteDeviceMap(const std::filesystem::path& path, const std::vector<PortInfo>& ports,
                    const std::string& endpoint, std::string& error) {
    return WriteFileAtomically(path, DeviceMapText(ports, endpoint), error);
}

}  // namespace hxsim
