// The simulated driver behind the library on Windows: the hxsimd that the
// wine run started (scripts/run-win32-tests), reached over TCP at
// $HXM_TEST_SIM_ENDPOINT. A test's configuration replaces the daemon's ports
// (fresh adapters, journal and fault rules empty), the registry's device map
// is written for them, and the journal and fault rules go over the control
// channel, as with an hxsimd child process on Linux.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/driver/control_client.h"
#include "sim/driver/faults.h"
#include "sim/driver/journal.h"

namespace hxm::test {

class RemoteSim {
public:
    // config: the ports to serve; without one, those the daemon started with.
    explicit RemoteSim(const std::optional<nlohmann::json>& config = std::nullopt);
    ~RemoteSim();
    RemoteSim(const RemoteSim&) = delete;
    RemoteSim& operator=(const RemoteSim&) = delete;

    // false with error() set when the daemon could not be reached or refused
    // the configuration.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The ports served, as the daemon lists them.
    const nlohmann::json& ports() const { return ports_; }

    std::vector<hxsim::JournalEntry> Journal();
    void ClearJournal();
    void AddFault(const hxsim::FaultRule& rule);
    void ClearFaults();

private:
    std::string error_;
    std::string endpoint_;
    nlohmann::json ports_ = nlohmann::json::array();
    std::unique_ptr<hxsim::ControlClient> control_;
};

}  // namespace hxm::test
