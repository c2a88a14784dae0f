// Registration of the "adapter" kind with the driver's device factory.
#pragma once

#include <memory>
#include <string>

#include "sim/driver/device_kinds.h"

namespace hxsim::fw {

// The factory of the kind: the port's "model" from the catalogue, then its
// settings (see ApplySettings), with state files in the context's folder.
std::unique_ptr<Device> MakeAdapter(const DeviceContext& context, std::string& error);

// Registers the kind (again). A program that configures ports of this kind
// calls it before reading a configuration, which also keeps this file linked.
void RegisterAdapterKind();

}  // namespace hxsim::fw
