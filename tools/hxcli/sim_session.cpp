/*
 * Runs simulated adapters inside this process by installing them and then starting an embedded
 * driver on a directory, which the session owns until it is destroyed.
 */
#include "hxcli/sim_session.h"

#include <optional>

#include <chrono>
#include <cstdint>

#include "osdep/osd_hooks.h"
#include "sim/driver/embedded.h"
#include "sim/simulator.h"

namespace hxcli {

struct SimSession::Impl {
    std::unique_ptr<hxsim::EmbeddedDriver> driver;
};

SimSession::SimSession() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
SimSession::~SimSession() = default;

bool SimSession::Start(const std::string& dir, std::string& error) {
    hxsim::InstallSimulatedAdapters();
    impl_->driver = hxsim::EmbeddedDriver::Start(dir, std::nullopt, error);
    return impl_->driver != nullptr;
}

void SimSession::UseVirtualClock() {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The virtual clock starts from the current wall time, in milliseconds since the epoch.
    hxm_osd_use_virtual_clock(1, static_cast<std::uint64_t>(now.count()));
}

}  // namespace hxcli
