// Fixtures that put the library in front of the simulated driver: in this
// process (InProcessSim) or in an hxsimd child process (DaemonSim), both seen
// through SimBackend so one test can run against either. A state folder of
// its own is made for each and removed after.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hxm/hxm.h"
#include "osdep/osd.h"
#include "sim/driver/control_client.h"
#include "sim/driver/embedded.h"
#include "sim/driver/faults.h"
#include "sim/driver/journal.h"
#include "support/table_entry.h"

namespace hxm::test {

// A fresh folder under the temporary directory, removed with its contents.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "hxm_sim");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// What a test does to the driver behind the library.
class SimBackend {
public:
    virtual ~SimBackend() = default;
    // false with error() set when the simulator could not be started.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    virtual const std::filesystem::path& stateDir() const = 0;

    virtual std::vector<hxsim::JournalEntry> Journal() = 0;
    virtual void ClearJournal() = 0;
    virtual void AddFault(const hxsim::FaultRule& rule) = 0;
    virtual void ClearFaults() = 0;

protected:
    std::string error_;
};

// Writes a configuration to a file in dir; returns its path.
std::filesystem::path WriteConfigFile(const std::filesystem::path& dir, const nlohmann::json& config);

// The driver of a fresh state folder running in this process and installed
// as the library's in-process driver; the library's device map points at it.
class InProcessSim : public SimBackend {
public:
    // config: the configuration to create the state folder from (default set
    // when absent).
    explicit InProcessSim(const std::optional<nlohmann::json>& config = std::nullopt);
    ~InProcessSim() override;

    const std::filesystem::path& stateDir() const override { return dir_.path(); }
    hxsim::Driver& driver() { return embedded_->driver(); }

    std::vector<hxsim::JournalEntry> Journal() override;
    void ClearJournal() override;
    void AddFault(const hxsim::FaultRule& rule) override;
    void ClearFaults() override;

private:
    TempDir dir_;
    std::unique_ptr<hxsim::EmbeddedDriver> embedded_;
};

// hxsimd started as a child process on a fresh state folder, driven through
// its control channel; the library's device map points at its DIR/devicemap.
class DaemonSim : public SimBackend {
public:
    explicit DaemonSim(const std::optional<nlohmann::json>& config = std::nullopt);
    // Stops the daemon (SIGTERM) if it still runs.
    ~DaemonSim() override;

    const std::filesystem::path& stateDir() const override { return dir_.path(); }
    std::filesystem::path socketPath() const;
    pid_t pid() const { return pid_; }
    // Sends SIGTERM and waits; the raw waitpid status, or -1 when it did not
    // end within the time.
    int Stop(int timeoutMs = 10000);
    // Kills the daemon (SIGKILL) wherever it is, as a power loss would.
    void Kill();
    // Stops the daemon and starts a new one on the same state folder (which
    // keeps its configuration); false with error() set when it did not start.
    bool Restart();

    std::vector<hxsim::JournalEntry> Journal() override;
    void ClearJournal() override;
    void AddFault(const hxsim::FaultRule& rule) override;
    void ClearFaults() override;

private:
    void Spawn(std::vector<std::string> args);

    TempDir dir_;
    pid_t pid_ = -1;
    int output_ = -1;
    std::unique_ptr<hxsim::ControlClient> control_;
};

}  // namespace hxm::test
