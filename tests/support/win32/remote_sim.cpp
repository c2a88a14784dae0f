/*
 * Connects to the daemon, loads the ports and then writes the registry, stopping at the first
 * failure with its reason in error_. Without an endpoint or a connection control_ stays null, so a
 * test checks ok() before it uses the journal or the fault rules.
 */
#include "support/win32/remote_sim.h"

#include <cstdlib>

#include "hxsimreg/device_map_registry.h"
#include "support/control_calls.h"

namespace hxm::test {

namespace {
constexpr const char* kEndpointVariable = "HXM_TEST_SIM_ENDPOINT";
}  // namespace

RemoteSim::RemoteSim(const std::optional<nlohmann::json>& config) {
    const char* endpoint = std::getenv(kEndpointVariable);
    if (endpoint == nullptr || *endpoint == '\0') {
        error_ = std::string(kEndpointVariable) +
                 " is not set: the tests run against the hxsimd of scripts/run-win32-tests";
        return;
    }
    endpoint_ = endpoint;
    control_ = hxsim::ControlClient::ConnectTcp(endpoint_, error_);
    if (control_ == nullptr) return;
    nlohmann::json ports;
    // The answer goes into a local first, so ports_ stays an empty array when the load fails.
    if (!control_->LoadPorts(config ? *config : nlohmann::json(), ports, error_)) return;
    ports_ = std::move(ports);
    // The library finds the ports in the registry, each key's Device value
    // naming the daemon.
    hxsim::RemoveSimulatedPorts();
    hxsim::WriteSimulatedPorts(ports_, endpoint_, error_);
}

RemoteSim::~RemoteSim() = default;

std::vector<hxsim::JournalEntry> RemoteSim::Journal() { return test::ReadJournal(control_.get()); }
// Without test:: the name would find this member, which takes no argument, and not the free
// function.
void RemoteSim::ClearJournal() { test::ClearJournal(control_.get()); }
void RemoteSim::AddFault(const hxsim::FaultRule& rule) { test::AddFault(control_.get(), rule); }
void RemoteSim::ClearFaults() { test::ClearFaults(control_.get()); }

}  // namespace hxm::test
