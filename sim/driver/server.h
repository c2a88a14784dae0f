// Serves a driver on a Unix-domain socket: device connections (one per
// opened device, requests answered in order) and control connections, each
// on its own thread. The socket file is readable and writable by owner and
// group only.
#pragma once

#include <atomic>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "sim/driver/driver.h"

namespace hxsim {

inline constexpr const char* kSocketName = "hxsimd.sock";
inline constexpr const char* kDeviceMapName = "devicemap";

class Server {
public:
    Server(Driver& driver, std::filesystem::path socketPath);
    ~Server();  // Stop()
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens. A stale socket file (nobody listening) is replaced;
    // a live one is an error.
    bool Start(std::string& error);
    // Closes the listener and every connection, waits for their threads and
    // removes the socket file. Safe to call more than once.
    void Stop();

    std::size_t ConnectionCount() const;

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void AcceptLoop();
    void Serve(Connection& connection);
    void ServeDevice(int fd, std::uint32_t port);
    void ServeControl(int fd);
    void ReapFinished();

    Driver& driver_;
    std::filesystem::path socketPath_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex connectionsLock_;
    std::list<Connection> connections_;
};

}  // namespace hxsim
