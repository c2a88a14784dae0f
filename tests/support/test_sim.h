// The simulated driver a test puts its adapters behind, the same for the
// test on each system: on Linux the driver in this process (InProcessSim),
// on Windows the hxsimd of the wine run (RemoteSim). Both take the test's
// configuration and give its journal and fault rules.
#pragma once

#ifdef _WIN32
#include "support/win32/remote_sim.h"
#else
#include "sim/firmware/adapter_kind.h"
#include "support/sim_fixture.h"
#endif

namespace hxm::test {

#ifdef _WIN32
using TestSim = RemoteSim;
#else
using TestSim = InProcessSim;
#endif

// Makes the simulated adapters' kind known before a configuration names it
// (hxsimd knows it of itself).
inline void UseAdapterKind() {
#ifndef _WIN32
    hxsim::fw::RegisterAdapterKind();
#endif
}

}  // namespace hxm::test
