// hxsimreg: writes the device map of a running hxsimd into the registry of
// this Windows system (or wine prefix), so that the library finds the
// simulated ports: one key "HARDWARE\DEVICEMAP\Scsi\Scsi Port N" under
// HKEY_LOCAL_MACHINE per port, with the values Driver, Interrupt and Device
// (the simulator's TCP endpoint). The keys are volatile, as the system's own
// device map is: they are gone when the system (or the wine server) stops.
//
//   hxsimreg tcp:127.0.0.1:PORT     write the ports hxsimd serves there
//   hxsimreg --remove               remove the keys written before
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "hxsimreg/device_map_registry.h"
#include "sim/driver/control_client.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: hxsimreg tcp:127.0.0.1:PORT | hxsimreg --remove\n");
        return 2;
    }
    const std::string argument = argv[1];
    if (argument == "--remove") {
        hxsim::RemoveSimulatedPorts();
        return 0;
    }
    nlohmann::json ports;
    std::string error;
    auto control = hxsim::ControlClient::ConnectTcp(argument, error);
    if (control == nullptr || !control->ListPorts(ports, error) || !ports.is_array()) {
        std::fprintf(stderr, "hxsimreg: %s: the simulator did not list its ports%s%s\n", argument.c_str(),
                     error.empty() ? "" : ": ", error.c_str());
        return 1;
    }
    hxsim::RemoveSimulatedPorts();
    if (!hxsim::WriteSimulatedPorts(ports, argument, error)) {
        std::fprintf(stderr, "hxsimreg: %s\n", error.c_str());
        return 1;
    }
    std::printf("hxsimreg: %zu ports of %s\n", ports.size(), argument.c_str());
    return 0;
}
