// Ten processes share one adapter through hxsimd while a process that holds
// the access mutex is killed again and again. Nobody deadlocks, every death
// is reported once (to whichever process takes the mutex next, as the
// abandoned-mutex status) and every other call succeeds.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "osdep/osd.h"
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

TEST(KillTheHolder, NoDeadlockAndEveryDeathIsReportedOnce) {
    test::DaemonSim daemon(nlohmann::json{
        {"ports", {{{"number", 0}, {"driver", "vna6xxx"}, {"interrupt", 11}, {"kind", "adapter"}, {"model", "vne6b42"}}}}});
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    const std::string deviceMap = (daemon.socketPath().parent_path() / "devicemap").string();
    const std::string stopFile = (daemon.stateDir() / "stop").string();

    // A holder killed by an earlier run of this test may have left the mutex
    // abandoned: take that report here, before counting.
    LockiHXMAccessMutex(OSD_AccessMutex(), 10000);
    UnlockiHXMAccessMutex(OSD_AccessMutex());

    constexpr int kWorkers = 9;  // and the holder: ten processes
    constexpr int kKills = 25;
    std::vector<std::unique_ptr<Child>> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.push_back(std::make_unique<Child>(deviceMap, std::vector<std::string>{"loop", stopFile}));
        ASSERT_TRUE(workers.back()->started());
    }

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
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        holder.Kill();
    }
    // Let the workers run on, so that one of them takes the mutex after the
    // last death too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(stopFile) << "stop\n";

    unsigned long calls = 0, abandoned = reportedToHolders;
    for (auto& worker : workers) {
        int exitCode = -1;
        ASSERT_TRUE(worker->Wait(60000, &exitCode)) << "a worker did not finish: deadlock";
        const std::string summary = worker->ReadLine(1000);
        EXPECT_EQ(exitCode, 0) << summary;
        unsigned long c = 0, a = 0, f = 0;
        ASSERT_EQ(std::sscanf(summary.c_str(), "calls %lu abandoned %lu failed %lu", &c, &a, &f), 3) << summary;
        EXPECT_EQ(f, 0u) << summary;
        EXPECT_GT(c, 0u) << summary;
        calls += c;
        abandoned += a;
    }
    // The last holder's death is reported to whoever locks next: the workers
    // were still running then, so every death has been told exactly once.
    EXPECT_EQ(abandoned, static_cast<unsigned long>(kKills));
    std::printf("kill-the-holder: %lu calls made by %d processes, %d holders killed, %lu abandonments reported\n",
                calls, kWorkers, kKills, abandoned);
}

}  // namespace
}  // namespace hxm::stresstest
