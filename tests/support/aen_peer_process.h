// An aen_peer process (tests/programs/aen_peer.cpp) on adapter instance 0,
// driven line by line through its standard input and output, and killed by
// its pid at the end if it has not ended by then.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hxm::test {

class AenPeer {
public:
    // deviceMap: the device map the peer's library reads.
    explicit AenPeer(const std::filesystem::path& deviceMap) {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec: another peer must not hold this one's input open.
        if (pipe2(toChild, O_CLOEXEC) != 0) return;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "HXM_DEVICE_MAP=", 15) != 0) env.emplace_back(*e);
        env.push_back("HXM_DEVICE_MAP=" + deviceMap.string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string program = std::string(HXM_BINARY_DIR) + "/aen_peer";
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("0"), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
    }
    ~AenPeer() {
        if (in_ >= 0) close(in_);  // the peer ends at the end of its input
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (out_ >= 0) close(out_);
    }
    AenPeer(const AenPeer&) = delete;
    AenPeer& operator=(const AenPeer&) = delete;

    bool running() const { return pid_ > 0; }
    // false when the line could not be written.
    bool Send(const std::string& command) {
        const std::string line = command + "\n";
        return in_ >= 0 && write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    // The next line of output ("" after 20 s or at its end).
    std::string ReadLine() {
        while (true) {
            if (auto end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            if (out_ < 0 || poll(&p, 1, 20000) <= 0) return "";
            char chunk[65536];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::string Call(const std::string& command) { return Send(command) ? ReadLine() : ""; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};

}  // namespace hxm::test
