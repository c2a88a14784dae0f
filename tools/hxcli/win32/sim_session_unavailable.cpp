// hxcli --sim on Windows: the simulator does not run inside a Windows process.
// Run hxsimd (with --listen tcp:...) and write its device map into the
// registry with hxsimreg instead.
#include "hxcli/sim_session.h"

namespace hxcli {

struct SimSession::Impl {};

SimSession::SimSession() : impl_(std::make_unique<Impl>()) {}
SimSession::~SimSession() = default;

bool SimSession::Start(const std::string& /*dir*/, std::string& error) {
    error = "--sim is not available on Windows: run hxsimd --listen tcp:127.0.0.1:PORT and hxsimreg";
    return false;
}

void SimSession::UseVirtualClock() {}

}  // namespace hxcli
