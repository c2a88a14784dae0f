// Ten processes share one adapter through hxsimd while a process that holds
// the access mutex is killed again and again. Nobody deadlocks, every death
// is reported once (to whichever process takes the mutex next, as the
// abandoned-mutex status) and every other call succeeds. The surviving
// processes watch the port's events meanwhile, which the adapter raises while
// the dead hold the mutex: each gets every event once and in order, and the
// shared event area they leave behind is consistent.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/aen_area.h"
#include "osdep/osd.h"
#include "support/event_area_view.h"
#include "support/sim_fixture.h"

namespace hxm::stresstest {
namespace {

// A child process with its standard output on a pipe.
class Child {
public:
    Child(const std::string& deviceMap, const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            setenv("HXM_DEVICE_MAP", deviceMap.c_str(), 1);
            const std::string program = std::string(HXM_BINARY_DIR) + "/stress_worker";
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // One line of output, waiting at most timeoutMs; empty when none came.
    std::string ReadLine(int timeoutMs) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
    // Waits for the exit; false when the child did not end within the time.
    bool Wait(int timeoutMs, int* exitCode) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

// The events a worker received, as it printed them ("events 1,2,!7,...").
struct WorkerEvents {
    std::vector<std::uint32_t> numbers;
    std::vector<bool> afterOverrun;  // per number: an overrun came before it
};

WorkerEvents ParseEvents(const std::string& line) {
    WorkerEvents got;
    EXPECT_EQ(line.rfind("events ", 0), 0u) << line;
    if (line.size() < 7 || line.substr(7) == "-") return got;
    std::istringstream items(line.substr(7));
    std::string item;
    while (std::getline(items, item, ',')) {
        const bool overrun = !item.empty() && item[0] == '!';
        got.afterOverrun.push_back(overrun);
        got.numbers.push_back(static_cast<std::uint32_t>(std::stoul(overrun ? item.substr(1) : item)));
    }
    return got;
}

TEST(KillTheHolder, NoDeadlockAndEveryDeathIsReportedOnce) {
    test::DaemonSim daemon(nlohmann::json{
        {"ports", {{{"number", 0}, {"driver", "vna6xxx"}, {"interrupt", 11}, {"kind", "adapter"}, {"model", "vne6b42"}}}}});
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    const std::string deviceMap = (daemon.socketPath().parent_path() / "devicemap").string();
    const std::string stopFile = (daemon.stateDir() / "stop").string();
    std::string error;
    auto control = hxsim::ControlClient::Connect(daemon.socketPath(), error);
    ASSERT_NE(control, nullptr) << error;
    HX_UINT8 mac[6] = {};
    {
        nlohmann::json ports;
        ASSERT_TRUE(control->ListPorts(ports, error)) << error;
        ASSERT_EQ(ports.size(), 1u);
        unsigned m[6] = {};
        ASSERT_EQ(std::sscanf(ports[0].at("mac").get<std::string>().c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2],
                              &m[3], &m[4], &m[5]),
                  6);
        for (int i = 0; i < 6; ++i) mac[i] = static_cast<HX_UINT8>(m[i]);
    }
    std::uint32_t raised = 0;
    // Events numbered 1, 2, ... in their first parameter.
    auto raise = [&](std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            nlohmann::json result;
            ASSERT_TRUE(control->DeviceControl(0, "aen", {{"code", 0x8100}, {"params", {raised + 1}}}, result, error))
                << error;
            ++raised;
        }
    };

    // A holder killed by an earlier run of this test may have left the mutex
    // abandoned: take that report here, before counting.
    LockiHXMAccessMutex(OSD_AccessMutex(), 10000);
    UnlockiHXMAccessMutex(OSD_AccessMutex());

    constexpr int kWorkers = 9;  // and the holder: ten processes
    constexpr int kKills = 25;
    constexpr std::uint32_t kEventsPerKill = 10;
    std::vector<std::unique_ptr<Child>> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.push_back(std::make_unique<Child>(deviceMap, std::vector<std::string>{"loop", stopFile}));
        ASSERT_TRUE(workers.back()->started());
    }
    // Every worker watches the port's events before the first is raised.
    for (auto& worker : workers) ASSERT_EQ(worker->ReadLine(60000), "ready 0");

    unsigned long reportedToHolders = 0;
    for (int k = 0; k < kKills; ++k) {
        Child holder(deviceMap, {"hold"});
        ASSERT_TRUE(holder.started());
        const std::string line = holder.ReadLine(60000);
        ASSERT_EQ(line.rfind("held ", 0), 0u) << "kill " << k << ": " << line;
        // A holder that took the mutex from a dead one was told so.
        if (line != "held 0") {
            EXPECT_EQ(line, "held 0x20000088");
            ++reportedToHolders;
        }
        // The adapter raises events while the holder has the mutex: they
        // wait in the driver until a survivor drains them.
        raise(kEventsPerKill);
        holder.Kill();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    // Let the workers run on, so that one of them takes the mutex after the
    // last death too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(stopFile) << "stop\n";

    unsigned long calls = 0, abandoned = reportedToHolders, delivered = 0, overruns = 0;
    for (int w = 0; w < kWorkers; ++w) {
        Child& worker = *workers[w];
        SCOPED_TRACE("worker " + std::to_string(w));
        int exitCode = -1;
        ASSERT_TRUE(worker.Wait(60000, &exitCode)) << "a worker did not finish: deadlock";
        const std::string summary = worker.ReadLine(1000);
        EXPECT_EQ(exitCode, 0) << summary;
        unsigned long c = 0, a = 0, f = 0;
        ASSERT_EQ(std::sscanf(summary.c_str(), "calls %lu abandoned %lu failed %lu", &c, &a, &f), 3) << summary;
        EXPECT_EQ(f, 0u) << summary;
        EXPECT_GT(c, 0u) << summary;
        calls += c;
        abandoned += a;
        // Every event once and in order, up to the last one raised; a gap
        // only where the overrun flag said events were passed over.
        const WorkerEvents got = ParseEvents(worker.ReadLine(1000));
        ASSERT_FALSE(got.numbers.empty());
        std::uint32_t expected = 1;
        for (std::size_t i = 0; i < got.numbers.size(); ++i) {
            if (got.afterOverrun[i]) {
                ++overruns;
                EXPECT_GE(got.numbers[i], expected) << "at " << i;
            } else {
                EXPECT_EQ(got.numbers[i], expected) << "at " << i;
            }
            expected = got.numbers[i] + 1;
        }
        EXPECT_EQ(got.numbers.back(), raised);
        delivered += got.numbers.size();
    }
    // The area the workers left: still this port's, every entry given back,
    // every event entered its ring once, and its indexes agree.
    {
        test::AreaView area(mac);
        ASSERT_TRUE(area.ok());
        EXPECT_EQ(area->version, events::kAreaVersion);
        EXPECT_EQ(std::memcmp(area->macAddress, mac, sizeof mac), 0);
        EXPECT_EQ(+area->instanceCount, 0u);
        for (const auto& entry : area->instance) EXPECT_EQ(+entry.instanceId, events::kFreeEntry);
        EXPECT_EQ(+area->sequenceMagic, events::kSequenceMagic);
        const std::uint64_t sequence = (static_cast<std::uint64_t>(area->sequenceHigh) << 32) | area->sequenceLow;
        EXPECT_EQ(sequence, raised);
        EXPECT_EQ(+area->writeIndex, raised % events::kRingSize);
        EXPECT_EQ(area->broadcastPending, 0);
    }
    // The last holder's death is reported to whoever locks next: the workers
    // were still running then, so every death has been told exactly once.
    EXPECT_EQ(abandoned, static_cast<unsigned long>(kKills));
    std::printf("kill-the-holder: %lu calls made by %d processes, %d holders killed, %lu abandonments reported, "
                "%u events raised, %lu delivered to %d watchers (%lu after an overrun)\n",
                calls, kWorkers, kKills, abandoned, raised, delivered, kWorkers, overruns);
}

}  // namespace
}  // namespace hxm::stresstest
