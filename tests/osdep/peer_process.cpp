/*
 * Starts a helper program behind two pipes, reads its output line by line against a deadline and
 * reaps it, and gives each test its own object namespace. Bytes read past a line end stay in
 * pending_ for the next ReadLine. The destructor closes the peer's input before it waits, so a
 * peer that reads to end of input can finish by itself, and kills it only after two seconds. A
 * peer gets the environment as it stands at the fork, so SetUp has to run before a PeerProcess is
 * constructed.
 */
#include "osdep/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "osdep/osd.h"
#include "osdep/posix/osd_names.h"

extern char** environ;

namespace hxm::test {

namespace {

// The monotonic clock keeps a deadline in place when the wall clock is set.
std::int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> args, ErrorOutput errors) {
    const std::string path = std::string(HXM_BINARY_DIR) + "/osd_peer";
    int in[2];
    int out[2];
    // Without O_CLOEXEC a second peer would inherit the write end of this one's input, and closing
    // it here would no longer bring end of input.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    // Built before the fork, so the child allocates nothing between fork and exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // dup2 clears close-on-exec on the copy, so only the standard streams survive the exec.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        if (errors == kWithErrors) dup2(out[1], STDERR_FILENO);
        execve(path.c_str(), argv.data(), environ);
        // Leaves without running the test program's exit handlers; Wait then returns the raw
        // status 127 << 8, 0x7F00.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, ReadLine could not see end of output.
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    EXPECT_GT(pid_, 0) << "cannot start " << path;
}

PeerProcess::~PeerProcess() {
    if (toChild_ >= 0) close(toChild_);
    if (pid_ > 0 && Wait(2000) == -1) {
        kill(pid_, SIGKILL);
        Wait(10000);
    }
    if (fromChild_ >= 0) close(fromChild_);
}

std::string PeerProcess::ReadLine(int timeoutMs) {
    const std::int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const std::int64_t left = deadline - NowMs();
        if (fromChild_ < 0 || left <= 0) return std::string();
        pollfd ready{fromChild_, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check, which decides.
        if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[256];
        const ssize_t n = read(fromChild_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::string();
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

void PeerProcess::WriteLine(const std::string& line) {
    if (toChild_ < 0) return;
    const std::string text = line + "\n";
    ASSERT_EQ(write(toChild_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void PeerProcess::CloseInput() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
}

void PeerProcess::Kill(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

int PeerProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const std::int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // The system may reuse a reaped pid, so Kill and later Waits must not touch it.
            pid_ = -1;
            return status;
        }
        if (done < 0 || NowMs() >= deadline) return -1;
        timespec pause{0, 2000000};
        nanosleep(&pause, nullptr);
    }
}

void ObjectNamespaceTest::SetUp() {
    const char* saved = std::getenv(hxm::osd::kObjectNamespaceVariable);
    hadSaved_ = saved != nullptr;
    if (hadSaved_) saved_ = saved;
    // Unique per test as well as per process: the layer keeps the objects it
    // opened for the life of the process, so a later test of the same process
    // must not meet them under the same name.
    static int testNumber = 0;
    // With "a_" saved, process 4711 and its second test, this gives "a_p4711_2_".
    const std::string isolated = saved_ + "p" + std::to_string(getpid()) + "_" + std::to_string(++testNumber) + "_";
    setenv(hxm::osd::kObjectNamespaceVariable, isolated.c_str(), 1);
    // Every peer process creates its access mutex in this namespace on start.
    Track(kAccessMutexName);
}

void ObjectNamespaceTest::TearDown() {
    for (const std::string& name : tracked_) {
        std::string objectName;
        if (hxm::osd::ObjectName(name.c_str(), &objectName)) shm_unlink(objectName.c_str());
    }
    if (hadSaved_)
        setenv(hxm::osd::kObjectNamespaceVariable, saved_.c_str(), 1);
    else
        unsetenv(hxm::osd::kObjectNamespaceVariable);
}

const char* ObjectNamespaceTest::Track(const char* name) {
    tracked_.emplace_back(name);
    return name;
}

}  // namespace hxm::test
