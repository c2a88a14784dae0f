// The simulator as a whole: the driver with the simulated adapter firmware
// behind its ports.
#pragma once

namespace hxsim {

// Registers the adapter firmware as the port kind "adapter" and makes the
// default set of adapters the configuration of a new state folder. Every
// program that runs the simulator calls it before it loads a state folder.
void InstallSimulatedAdapters();

}  // namespace hxsim
