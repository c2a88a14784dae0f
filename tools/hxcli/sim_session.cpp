#include "hxcli/sim_session.h"

#include <optional>

#include "sim/driver/embedded.h"
#include "sim/simulator.h"

namespace hxcli {

struct SimSession::Impl {
    std::unique_ptr<hxsim::EmbeddedDriver> driver;
};

SimSession::SimSession() : impl_(std::make_unique<Impl>()) {}
SimSession::~SimSession() = default;

bool SimSession::Start(const std::string& dir, std::string& error) {
    hxsim::InstallSimulatedAdapters();
    impl_->driver = hxsim::EmbeddedDriver::Start(dir, std::nullopt, error);
    return impl_->driver != nullptr;
}

}  // namespace hxcli
