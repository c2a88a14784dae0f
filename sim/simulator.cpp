#include "sim/simulator.h"

#include "sim/driver/config.h"
#include "sim/firmware/adapter_kind.h"
#include "sim/firmware/models.h"

namespace hxsim {
namespace {

// Another driver's SCSI port first, so that instance numbers and port numbers
// differ; then every board of the catalogue; then an adapter port whose
// Interrupt is 0, which is not counted as an adapter port.
DriverConfig DefaultAdapterConfig() {
    DriverConfig config;
    PortConfig other;
    other.number = 0;
    other.driver = "storahci";
    other.interrupt = 16;
    other.kind = kKindNone;
    other.settings = {{"number", other.number}, {"driver", other.driver}, {"interrupt", other.interrupt},
                      {"kind", other.kind}};
    config.ports.push_back(other);
    for (auto& port : fw::DefaultAdapterPorts(1)) config.ports.push_back(std::move(port));
    PortConfig quiet;
    quiet.number = config.ports.back().number + 1;
    quiet.driver = "vna61xx";
    quiet.interrupt = 0;
    quiet.kind = kKindNone;
    quiet.settings = {{"number", quiet.number}, {"driver", quiet.driver}, {"interrupt", quiet.interrupt},
                      {"kind", quiet.kind}};
    config.ports.push_back(quiet);
    return config;
}

}  // namespace

void InstallSimulatedAdapters() {
    fw::RegisterAdapterKind();
    SetDefaultConfigProvider(&DefaultAdapterConfig);
}

}  // namespace hxsim
