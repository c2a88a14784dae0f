// hxsimreg: writes the device map of a running hxsimd into the registry of
// this Windows system (or wine prefix), so that the library finds the
// simulated ports: one key "HARDWARE\DEVICEMAP\Scsi\Scsi Port N" under
// HKEY_LOCAL_MACHINE per port, with the values Driver, Interrupt and Device
// (the simulator's TCP endpoint). The keys are volatile, as the system's own
// device map is: they are gone when the system (or the wine server) stops.
//
//   hxsimreg tcp:127.0.0.1:PORT     write the ports hxsimd serves there
//   hxsimreg --remove               remove the keys written before
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "osdep/devwire.h"
#include "sim/driver/control_wire.h"

namespace {

namespace wire = hxm::devwire;
namespace control = hxsim::control;

constexpr const char* kScsiKey = "HARDWARE\\DEVICEMAP\\Scsi";

bool SendAll(SOCKET s, const void* data, std::size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const int n = send(s, p, static_cast<int>(length), 0);
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool RecvAll(SOCKET s, void* data, std::size_t length) {
    auto* p = static_cast<char*>(data);
    while (length > 0) {
        const int n = recv(s, p, static_cast<int>(length), 0);
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Asks hxsimd at "tcp:127.0.0.1:PORT" (a loopback address) for its ports.
bool ListPorts(const std::string& endpoint, nlohmann::json& ports, std::string& error) {
    const std::size_t colon = endpoint.rfind(':');
    if (endpoint.rfind("tcp:", 0) != 0 || colon <= 4) {
        error = endpoint + ": not tcp:ADDRESS:PORT";
        return false;
    }
    const std::string host = endpoint.substr(4, colon - 4);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const unsigned long port = std::strtoul(endpoint.c_str() + colon + 1, nullptr, 10);
    address.sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 || (ntohl(address.sin_addr.s_addr) >> 24) != 127 ||
        port == 0 || port > 65535) {
        error = endpoint + ": only tcp:127.x.x.x:PORT is taken";
        return false;
    }
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error = "WSAStartup failed";
        return false;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bool ok = s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!ok) error = endpoint + ": cannot connect (error " + std::to_string(WSAGetLastError()) + ")";
    if (ok) {
        const auto hello = wire::EncodeHello({wire::kHelloControl, 0});
        std::uint8_t reply[wire::kHelloReplySize];
        std::uint32_t helloError = 0;
        std::uint8_t message[control::kHeaderSize];
        wire::StoreLe32(message, 0, control::kMessageMagic);
        wire::StoreLe32(message, 4, control::kListPorts);
        wire::StoreLe32(message, 8, 0);
        std::uint8_t answer[control::kHeaderSize];
        ok = SendAll(s, hello.data(), hello.size()) && RecvAll(s, reply, sizeof reply) &&
             wire::DecodeHelloReply(reply, helloError) && helloError == 0 && SendAll(s, message, sizeof message) &&
             RecvAll(s, answer, sizeof answer) && wire::LoadLe32(answer, 0) == control::kAnswerMagic;
        std::string text;
        if (ok) {
            const std::uint32_t length = wire::LoadLe32(answer, 8);
            ok = length <= (1u << 20);
            if (ok) {
                text.assign(length, '\0');
                ok = RecvAll(s, text.data(), length);
            }
        }
        if (ok && wire::LoadLe32(answer, 4) == 1) {
            ports = nlohmann::json::parse(text, nullptr, false);
            ok = ports.is_array();
        } else {
            ok = false;
        }
        if (!ok) error = endpoint + ": the simulator did not list its ports";
    }
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return ok;
}

// Removes the port keys whose Device value is a simulator endpoint ("tcp:");
// the keys of real ports are left alone.
void RemoveSimulatedPorts() {
    HKEY scsi = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kScsiKey, 0, KEY_READ | KEY_WRITE, &scsi) != ERROR_SUCCESS) return;
    std::vector<std::string> ours;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(scsi, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        char device[256] = {};
        DWORD size = sizeof device - 1;
        if (RegGetValueA(scsi, name, "Device", RRF_RT_REG_SZ, nullptr, device, &size) == ERROR_SUCCESS &&
            std::strncmp(device, "tcp:", 4) == 0)
            ours.emplace_back(name);
    }
    for (const std::string& name : ours) RegDeleteKeyA(scsi, name.c_str());
    RegCloseKey(scsi);
}

bool WritePort(const nlohmann::json& port, const std::string& endpoint, std::string& error) {
    const auto number = port.value("number", 0u);
    const std::string driver = port.value("driver", std::string());
    const DWORD interrupt = port.value("interrupt", 0u);
    const std::string key = std::string(kScsiKey) + "\\Scsi Port " + std::to_string(number);
    HKEY handle = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr,
                              &handle, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExA(handle, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                            static_cast<DWORD>(driver.size() + 1));
        if (rc == ERROR_SUCCESS)
            rc = RegSetValueExA(handle, "Interrupt", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&interrupt),
                                sizeof interrupt);
        if (rc == ERROR_SUCCESS && port.value("hasDevice", false))
            rc = RegSetValueExA(handle, "Device", 0, REG_SZ, reinterpret_cast<const BYTE*>(endpoint.c_str()),
                                static_cast<DWORD>(endpoint.size() + 1));
        RegCloseKey(handle);
    }
    if (rc != ERROR_SUCCESS) error = key + ": error " + std::to_string(rc);
    return rc == ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: hxsimreg tcp:127.0.0.1:PORT | hxsimreg --remove\n");
        return 2;
    }
    const std::string argument = argv[1];
    if (argument == "--remove") {
        RemoveSimulatedPorts();
        return 0;
    }
    nlohmann::json ports;
    std::string error;
    if (!ListPorts(argument, ports, error)) {
        std::fprintf(stderr, "hxsimreg: %s\n", error.c_str());
        return 1;
    }
    RemoveSimulatedPorts();
    for (const auto& port : ports) {
        if (!port.is_object() || !WritePort(port, argument, error)) {
            std::fprintf(stderr, "hxsimreg: %s\n", error.empty() ? "bad port record" : error.c_str());
            return 1;
        }
    }
    std::printf("hxsimreg: %zu ports of %s\n", ports.size(), argument.c_str());
    return 0;
}
