// A client of hxsimd's control channel: reads and clears the journal, adds
// and clears fault rules, lists and replaces the ports. Used by tests that drive a daemon in another
// process. One client is one connection; calls are not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/driver/control_wire.h"
#include "sim/driver/faults.h"
#include "sim/driver/journal.h"

namespace hxsim {

class ControlClient {
public:
    // nullptr with a message when the socket cannot be reached.
    static std::unique_ptr<ControlClient> Connect(const std::filesystem::path& socketPath, std::string& error);
    // The Windows build (control_client_tcp.cpp): the daemon's TCP endpoint
    // "tcp:127.x.x.x:PORT" (hxsimd --listen); loopback addresses only.
    static std::unique_ptr<ControlClient> ConnectTcp(const std::string& endpoint, std::string& error);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool ReadJournal(std::vector<JournalEntry>& entries, std::string& error);
    bool ClearJournal(std::string& error);
    bool AddFault(const FaultRule& rule, std::string& error);
    bool ClearFaults(std::string& error);
    bool ListFaults(std::vector<FaultRule>& rules, std::string& error);
    bool ListPorts(nlohmann::json& ports, std::string& error);
    // Replaces the daemon's ports by those of a configuration (Driver::LoadPorts),
    // null for the daemon's own configuration; the ports as ListPorts gives them.
    bool LoadPorts(const nlohmann::json& config, nlohmann::json& ports, std::string& error);
    // An action for the device of a port (Device::Control).
    bool DeviceControl(std::uint32_t port, const std::string& action, const nlohmann::json& args,
                       nlohmann::json& result, std::string& error);

    // One raw exchange: the op and its JSON payload; the result or the error.
    bool Call(std::uint32_t op, const nlohmann::json& payload, nlohmann::json& result, std::string& error);

private:
    explicit ControlClient(int fd) : fd_(fd) {}
    // The hello of a control connection on a connected socket.
    static bool Hello(int fd);
    int fd_;
};

}  // namespace hxsim
