// Serves a driver on a Unix-domain socket: device connections (one per
// opened device, requests answered in order) and control connections. One
// thread watches every idle connection; a connection with a message waiting
// is handed to a small pool of worker threads, which answer that one message
// and give it back. So a process that keeps connections open (one per port it
// opened) costs no thread while it is idle. The socket file is readable and
// writable by owner and group only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

    // Also serves the same protocol on a TCP endpoint "tcp:ADDRESS:PORT", for
    // clients that have no Unix socket (the library on Windows, under wine).
    // Only loopback addresses are taken (127.0.0.0/8, [::1]); PORT 0 picks a
    // free port. Call after Start. The endpoint as bound ("tcp:127.0.0.1:N")
    // in *bound.
    bool ListenTcp(const std::string& endpoint, std::string* bound, std::string& error);

private:
    struct Connection {
        enum class Kind { kNew, kDevice, kControl };
        int fd = -1;
        Kind kind = Kind::kNew;
        std::uint32_t port = 0;
        bool busy = false;  // a worker has it
    };

    void WatchLoop();
    void WorkerLoop();
    // Answers the one message waiting on the connection; false when the
    // connection is finished (its end, an error, lost framing).
    bool ServeOne(Connection& connection);
    bool ServeHello(Connection& connection);
    bool ServeDeviceRequest(Connection& connection);
    bool ServeControlMessage(Connection& connection);
    void Wake();
    // After the ports were replaced: the device map file beside the socket
    // (DIR/devicemap), when there is one, lists the new ones.
    void RewriteDeviceMap();

    Driver& driver_;
    std::filesystem::path socketPath_;
    int listenFd_ = -1;
    std::vector<int> tcpListenFds_;  // guarded by lock_
    int wakeFds_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread watchThread_;
    mutable std::mutex lock_;  // connections_, ready_, workers_
    std::condition_variable readyChanged_;
    std::list<Connection> connections_;
    std::deque<Connection*> ready_;
    std::vector<std::thread> workers_;
    std::size_t idleWorkers_ = 0;
};

}  // namespace hxsim
