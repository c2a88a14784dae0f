/*
 * Starts the simulated driver on a temporary state folder, either inside this process or as an
 * hxsimd child. For the child, Spawn starts the program with its output on a pipe, waits for the
 * serving line, connects the control channel and only then points the library's device map at the
 * new folder. An empty error_ means success throughout, so each failing step has to leave a text
 * there. Stop, Kill and Restart share pid_, output_ and control_, where pid_ is -1 whenever no
 * child is left to signal or reap.
 */
#include "support/sim_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "osdep/osd_hooks.h"
#include "sim/driver/config.h"
#include "sim/driver/devicemap_file.h"
#include "sim/driver/server.h"
#include "support/control_calls.h"

extern char** environ;

namespace hxm::test {

TempDir::TempDir(const std::string& tag) {
    // mkdtemp needs the six X at the end and replaces them in place, so afterwards pattern holds
    // the name of the folder it made.
    std::string pattern = (std::filesystem::temp_directory_path() / (tag + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path WriteConfigFile(const std::filesystem::path& dir, const nlohmann::json& config) {
    const auto path = dir / "test-config.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed on.
    std::ofstream(path) << config.dump(2);
    return path;
}

// ---- InProcessSim ----------------------------------------------------------

InProcessSim::InProcessSim(const std::optional<nlohmann::json>& config) : dir_("hxm_inproc") {
    std::optional<std::filesystem::path> configFile;
    if (config) configFile = WriteConfigFile(dir_.path(), *config);
    embedded_ = hxsim::EmbeddedDriver::Start(dir_.path() / "state", configFile, error_);
    // ok() looks only at error_, so a start that failed without a text must be given one.
    if (embedded_ == nullptr && error_.empty()) error_ = "the in-process driver did not start";
}

// The driver has to end before dir_ removes the state folder it works in.
InProcessSim::~InProcessSim() { embedded_.reset(); }

// This and the three calls below dereference embedded_, which is null after a failed start, so a
// test must check ok() first.
std::vector<hxsim::JournalEntry> InProcessSim::Journal() { return embedded_->driver().journal().Entries(); }
void InProcessSim::ClearJournal() { embedded_->driver().journal().Clear(); }
void InProcessSim::AddFault(const hxsim::FaultRule& rule) { embedded_->driver().faults().Add(rule); }
void InProcessSim::ClearFaults() { embedded_->driver().faults().Clear(); }

// ---- DaemonSim -------------------------------------------------------------

namespace {

// Reads the daemon's first output line (written once it serves), waiting at
// most timeoutMs.
std::string ReadReadyLine(int fd, int timeoutMs) {
    // Returns whatever has arrived when the time runs out or the output ends, so the line may be
    // empty or lack its newline; the caller has to check the text.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.find('\n') == std::string::npos) {
        // The remaining time is worked out anew for each poll, so output that trickles in cannot
        // stretch the wait: after 400 ms of a 1000 ms limit, the next poll gets 600.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line;
}

}  // namespace

DaemonSim::DaemonSim(const std::optional<nlohmann::json>& config) : dir_("hxm_daemon") {
    const std::string program = std::string(HXM_BINARY_DIR) + "/hxsimd";
    const std::string state = (dir_.path() / "state").string();
    // Without a configuration the daemon gets the driver's built-in set, the
    // same one an in-process simulator starts from (hxsimd itself would start
    // a new state folder with the full set of simulated adapters).
    std::vector<std::string> args{program, "--state", state, "--config",
                                  WriteConfigFile(dir_.path(), config ? *config : hxsim::ConfigToJson(hxsim::DefaultConfig()))
                                      .string()};
    Spawn(std::move(args));
}

void DaemonSim::Spawn(std::vector<std::string> args) {
    const std::string program = args[0];
    const std::string state = (dir_.path() / "state").string();
    error_.clear();
    // The pointers refer into args, which must stay unchanged until posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Both ends close on exec, while the copy dup2 makes as standard output stays open in the
    // daemon. Other programs started from this process therefore do not hold the pipe open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // With the parent's write end closed, reading here reaches the end once the daemon exits,
    // which Stop relies on.
    output_ = pipeFds[0];
    // posix_spawn returns the error number itself, so rc is used for the text and not errno.
    if (rc != 0) {
        pid_ = -1;
        error_ = "cannot start " + program + ": " + std::strerror(rc);
        return;
    }
    // A large port set takes a while to start on a busy machine.
    const std::string ready = ReadReadyLine(output_, 60000);
    // On this path pid_ stays set, so the destructor still stops a daemon that runs but never
    // reported serving.
    if (ready.rfind("hxsimd: serving", 0) != 0) {
        error_ = "hxsimd did not start (output: \"" + ready + "\")";
        return;
    }
    control_ = hxsim::ControlClient::Connect(socketPath(), error_);
    if (control_ == nullptr) return;
    hxm_osd_set_device_map((std::filesystem::path(state) / hxsim::kDeviceMapName).c_str());
}

DaemonSim::~DaemonSim() {
    hxm_osd_set_device_map(nullptr);
    control_.reset();
    if (pid_ > 0) Stop();
    if (output_ >= 0) ::close(output_);
}

std::filesystem::path DaemonSim::socketPath() const { return dir_.path() / "state" / hxsim::kSocketName; }

// Leaves output_ and the device map as they are. Restart can follow, since it skips Stop when pid_
// is -1.
void DaemonSim::Kill() {
    control_.reset();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool DaemonSim::Restart() {
    if (pid_ > 0 && Stop() == -1) {
        error_ = "hxsimd did not stop";
        return false;
    }
    if (output_ >= 0) ::close(output_);
    // Spawn may return before it sets output_; the -1 keeps the destructor from closing the old
    // descriptor a second time.
    output_ = -1;
    const std::string state = (dir_.path() / "state").string();
    Spawn({std::string(HXM_BINARY_DIR) + "/hxsimd", "--state", state});
    return ok();
}

// The wait for the output and the wait for the exit each get timeoutMs, so the default of 10000
// can take about 20 s before SIGKILL.
int DaemonSim::Stop(int timeoutMs) {
    if (pid_ <= 0) return -1;
    control_.reset();
    ::kill(pid_, SIGTERM);
    // The daemon closes its output when it exits: wait for that, then reap.
    ReadReadyLine(output_, timeoutMs);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        // With a count of 0 poll looks at no descriptor and simply sleeps for 10 ms.
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 10);  // a short wait for the exit to be reported
    }
    pid_ = -1;
    return status;
}

// After Stop or Kill control_ is null, which the helpers report as a test failure.
std::vector<hxsim::JournalEntry> DaemonSim::Journal() { return test::ReadJournal(control_.get()); }
// Inside the class the plain name would find this member itself, so test:: is needed to reach the
// free function.
void DaemonSim::ClearJournal() { test::ClearJournal(control_.get()); }
void DaemonSim::AddFault(const hxsim::FaultRule& rule) { test::AddFault(control_.get(), rule); }
void DaemonSim::ClearFaults() { test::ClearFaults(control_.get()); }

}  // namespace hxm::test
