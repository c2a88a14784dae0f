// A real iSNS server (isnsd) for one test: its own state folder and
// configuration, listening on a free loopback port, started in the
// foreground and stopped by the process id it was started with. Targets are
// registered with isnsadm.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_fixture.h"

namespace hxm::nettest {

// Tells whether the calling user may execute the path. The constructor asks for both programs
// before it forks, so a machine without them gives a readable problem() and no child process.
inline bool ProgramExists(const char* path) { return ::access(path, X_OK) == 0; }

// Owns one daemon process and its folder. The constructor does not throw when the start fails but
// leaves a text in problem_, so a test has to check ok() before it uses the port.
class IsnsServer {
public:
    static constexpr const char* kDaemon = "/usr/sbin/isnsd";
    static constexpr const char* kAdmin = "/usr/sbin/isnsadm";

    IsnsServer() : dir_("hxm_isnsd") {
        if (!ProgramExists(kDaemon) || !ProgramExists(kAdmin)) {
            // Returns before the fork, so pid_ stays -1 and the destructor has nothing to stop.
            problem_ = "isnsd or isnsadm is not installed (open-isns-server, open-isns-utils)";
            return;
        }
        port_ = FreePort();
        const auto d = dir_.path();
        std::filesystem::create_directories(d / "db");
        // Database, pid file and control socket lie in the server's own folder, so two servers
        // share no state. The file must be complete before the fork, as the daemon gets its path
        // on the command line.
        Write(d / "isnsd.conf", "BindAddress = 127.0.0.1:" + std::to_string(port_) +
                                    "\nDatabase = " + (d / "db").string() + "\nPIDFile = " + (d / "isnsd.pid").string() +
                                    "\nControlSocket = " + (d / "isnsctl").string() +
                                    "\nSLPRegister = 0\nSecurity = 0\nDefaultDiscoveryDomain = 1\n"
                                    "RegistrationPeriod = 0\nESIRetries = 0\nSourceName = iqn.2026-12.test.hxm:server\n");
        // Register passes this file to isnsadm, which finds the daemon through the same port
        // number.
        Write(d / "isnsadm.conf", "ServerAddress = 127.0.0.1:" + std::to_string(port_) +
                                      "\nSecurity = 0\nSourceName = iqn.2026-12.test.hxm:admin\n");
        pid_ = ::fork();
        // The child either becomes the daemon or leaves through _exit, which does not run the test
        // program's exit handlers a second time.
        if (pid_ == 0) {
            const std::string log = (d / "isnsd.log").string();
            FILE* out = std::freopen(log.c_str(), "w", stdout);
            (void)out;
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
            const std::string conf = (d / "isnsd.conf").string();
            ::execl(kDaemon, kDaemon, "-f", "-4", "-c", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // After a timeout pid_ is still set, so the destructor stops a daemon that runs but does
        // not answer.
        if (pid_ < 0 || !WaitListening()) problem_ = "isnsd did not start listening";
    }
    ~IsnsServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            // Waits up to 100 times 20 ms, 2 seconds. waitpid gives 0 while the child runs and
            // reaps it once it has ended.
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // For a child already reaped above, waitpid now gives -1 and not 0, so SIGKILL goes
            // only to one that is still running.
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }
    // A copy would stop the same process a second time.
    IsnsServer(const IsnsServer&) = delete;
    IsnsServer& operator=(const IsnsServer&) = delete;

    bool ok() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // isnsadm --register with the given words; true when it succeeded.
    bool Register(const std::vector<std::string>& words) {
        std::string cmd = std::string(kAdmin) + " -c " + (dir_.path() / "isnsadm.conf").string() + " --register";
        // Single quotes keep the shell from splitting or expanding a word.
        for (const auto& w : words) cmd += " '" + w + "'";
        cmd += " >>" + (dir_.path() / "isnsadm.log").string() + " 2>&1";
        return std::system(cmd.c_str()) == 0;
    }

private:
    // The temporary stream is closed at the end of the statement, so the text is in the file when
    // the function returns.
    static void Write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
    static std::uint16_t FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still 0, which lets the system choose a free port at bind; getsockname then
        // reads back which one.
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }
    bool WaitListening() {
        // Tries for about 5 seconds, 250 times 20 ms, with a new socket for each connect.
        for (int i = 0; i < 250; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port_);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (up) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child has ended and is reaped. Its id may be given to another process, so
                // the destructor must not signal it.
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Members are destroyed after the destructor body, so the folder object is still there while
    // the daemon shuts down.
    test::TempDir dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string problem_;
};

}  // namespace hxm::nettest
