#include "sim/firmware/adapter_extension.h"

#include "sim/firmware/ddb_firmware.h"
#include "sim/firmware/ifcb_firmware.h"

namespace hxsim::fw {

std::vector<std::unique_ptr<AdapterExtension>> MakeAdapterExtensions(const AdapterParts& parts) {
    std::vector<std::unique_ptr<AdapterExtension>> out;
    out.push_back(std::make_unique<IfcbFirmware>(parts));
    out.push_back(std::make_unique<DdbFirmware>(parts));
    return out;
}

}  // namespace hxsim::fw
