// SCSI port devices on Windows.
//
// A port is the miniport driver's device "\\.\Scsi%d:", and a request is a
// DeviceIoControl on it. A port whose device map key has a string value
// "Device" is served elsewhere (real ports have no such value):
//   tcp:ADDRESS:PORT  a driver process (the simulator) on a loopback address
//                     (127.0.0.0/8 or [::1]), one connection per opened
//                     device, spoken to in the wire format of devwire.h
//   inproc:           the in-process driver of hxm_osd_set_inproc_driver
// Handles are numbers of a process-wide table, never reused while the
// process runs, so a stale handle fails instead of reaching another device.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "osdep/devwire.h"
#include "osdep/inproc_driver.h"
#include "osdep/osd.h"
#include "osdep/osd_hooks.h"

namespace {

namespace wire = hxm::devwire;

constexpr const char* kTcpPrefix = "tcp:";
constexpr const char* kInprocPrefix = "inproc:";

enum class DeviceKind { kDriver, kTcp, kInproc };

// One opened port. The table holds one reference and each running request another, so the
// resources are released by whichever lets go last.
struct OpenDevice {
    DeviceKind kind = DeviceKind::kDriver;
    HX_UINT32 port = 0;
    HANDLE file = INVALID_HANDLE_VALUE;  // kDriver
    SOCKET socket = INVALID_SOCKET;      // kTcp
    std::mutex io;                       // one request at a time on a connection
    // Read and written only while io is held.
    bool broken = false;                 // the stream lost its framing

    ~OpenDevice() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (socket != INVALID_SOCKET) closesocket(socket);
        // kind becomes kInproc only after InprocOpen succeeded, so a failed open is not followed
        // by a close.
        if (kind == DeviceKind::kInproc) hxm::osd::InprocClose(port);
    }
};

// Guards g_devices and g_nextHandle. It is held only for table work, never during a request, so a
// slow device does not block the others.
std::mutex g_tableLock;
std::map<OSD_HANDLE, std::shared_ptr<OpenDevice>> g_devices;
OSD_HANDLE g_nextHandle = 0x100;

// Returns a counted reference rather than a plain pointer: another thread may close the handle
// while the caller is still using the device.
std::shared_ptr<OpenDevice> FindDevice(OSD_HANDLE handle) {
    std::lock_guard lock(g_tableLock);
    const auto found = g_devices.find(handle);
    return found != g_devices.end() ? found->second : nullptr;
}

// The driver's own time-out (120 s) and some margin; $HXM_DEVICE_TIMEOUT_MS
// or hxm_osd_set_device_timeout change it.
constexpr std::uint32_t kDefaultDeviceTimeoutMs = 130000;
// 0 means not set; DeviceTimeoutMs then goes on to the environment variable.
std::atomic<std::uint32_t> g_timeoutOverrideMs{0};

// The hook's value wins over the environment, and the environment over the default. It is read
// when a connection is made, so a later change does not affect devices already open.
std::uint32_t DeviceTimeoutMs() {
    if (const std::uint32_t ms = g_timeoutOverrideMs.load(); ms != 0) return ms;
    if (const char* text = std::getenv("HXM_DEVICE_TIMEOUT_MS"); text != nullptr) {
        char* end = nullptr;
        const unsigned long ms = std::strtoul(text, &end, 10);
        // The whole text must be a number above zero: "5000" is taken, while "5s", "0" and an
        // empty value fall through to the default.
        if (end != text && *end == '\0' && ms > 0) return static_cast<std::uint32_t>(ms);
    }
    return kDefaultDeviceTimeoutMs;
}

bool StartWinsock() {
    // The static's initialiser runs once, even when several threads arrive together, and its
    // result is kept, so a failed start is not tried again.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// "ADDRESS:PORT" with a loopback address; false for anything else.
bool ParseLoopbackEndpoint(const std::string& text, sockaddr_storage* address, int* length) {
    // The last colon separates the port, because an IPv6 address has colons of its own:
    // "[::1]:5000" splits into "[::1]" and "5000". Without the brackets the host "::1" would reach
    // the IPv4 branch and be refused there.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    char* end = nullptr;
    const unsigned long port = std::strtoul(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || port == 0 || port > 65535) return false;
    // Clears the fields that are not set below, such as the IPv6 scope and flow information,
    // before the address goes to connect.
    std::memset(address, 0, sizeof *address);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
        if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1 || !IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr))
            return false;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<u_short>(port));
        *length = sizeof(sockaddr_in6);
        return true;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return false;
    if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return false;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(port));
    *length = sizeof(sockaddr_in);
    return true;
}

// send may take only part of the data, so the loop goes on from where it stopped. A length of 0
// succeeds without touching data, which lets a request without input pass a null buffer.
bool SendAll(SOCKET s, const void* data, std::size_t length, HX_UINT32& error) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        // Pieces of at most 1 MiB keep the length within the int that send takes.
        const int n = send(s, p, static_cast<int>(std::min<std::size_t>(length, 1 << 20)), 0);
        if (n == SOCKET_ERROR) {
            error = static_cast<HX_UINT32>(WSAGetLastError());
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// TCP keeps no message boundaries, so one recv may deliver part of a header; this returns true
// only when all length bytes are there. On failure some of data may already be overwritten.
bool ReceiveAll(SOCKET s, void* data, std::size_t length, HX_UINT32& error) {
    auto* p = static_cast<char*>(data);
    while (length > 0) {
        const int n = recv(s, p, static_cast<int>(std::min<std::size_t>(length, 1 << 20)), 0);
        if (n == SOCKET_ERROR) {
            error = static_cast<HX_UINT32>(WSAGetLastError());
            return false;
        }
        if (n == 0) {
            // An orderly close by the peer is not a socket error and leaves no error code, so one
            // is supplied here.
            error = WSAECONNRESET;  // the driver process went away
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Connects to the driver process and opens the port's device on it. Sends
// and receives are bounded by the device time-out.
SOCKET ConnectTcp(const std::string& endpoint, HX_UINT32 port, HX_UINT32& error) {
    sockaddr_storage address{};
    int length = 0;
    if (!ParseLoopbackEndpoint(endpoint, &address, &length)) {
        error = ERROR_BAD_NETPATH;
        return INVALID_SOCKET;
    }
    if (!StartWinsock()) {
        error = WSASYSNOTREADY;
        return INVALID_SOCKET;
    }
    // Child processes do not inherit the socket; a copy held by one would keep the connection open
    // after this process closed its own.
    SOCKET s = WSASocketW(address.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = static_cast<HX_UINT32>(WSAGetLastError());
        return INVALID_SOCKET;
    }
    // Set before connecting, so that the hello exchange is bounded too. The limit applies to each
    // send or recv call, not to a request as a whole.
    const DWORD timeout = DeviceTimeoutMs();
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    const BOOL noDelay = TRUE;
    // A request goes out as a header and then its data in separate sends. With Nagle's algorithm
    // on, the second could wait for the acknowledgement of the first.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), length) == SOCKET_ERROR) {
        error = static_cast<HX_UINT32>(WSAGetLastError());
        closesocket(s);
        return INVALID_SOCKET;
    }
    // The hello names the port, so the connection belongs to that one device from here on and
    // later requests carry no port number.
    const auto hello = wire::EncodeHello({wire::kHelloDevice, port});
    std::uint8_t reply[wire::kHelloReplySize];
    HX_UINT32 openError = 0;
    if (!SendAll(s, hello.data(), hello.size(), error) || !ReceiveAll(s, reply, sizeof reply, error)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    // A reply that cannot be decoded becomes ERROR_INVALID_DATA; a refusal by the driver process
    // reaches the caller with the driver's own error code.
    if (!wire::DecodeHelloReply(reply, openError)) openError = ERROR_INVALID_DATA;
    if (openError != 0) {
        error = openError;
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool TcpIoctl(OpenDevice& device, HX_UINT32 ioctlCode, void* buffer, HX_UINT32 inLength, HX_UINT32 outLength,
              HX_UINT32* bytesReturned, HX_UINT32& error) {
    // Held from the first byte sent to the last byte received. Two requests interleaved on the
    // stream would mix their data and take each other's replies.
    std::lock_guard lock(device.io);
    // Checked before anything is sent, so a request that is too large fails without costing the
    // connection.
    if (inLength > wire::kMaxBufferLength || outLength > wire::kMaxBufferLength) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (device.broken) {
        error = WSAECONNRESET;
        return false;
    }
    // A connection that failed mid-request has lost its framing (a late
    // reply would be taken for the next one's): it is not used again.
    const auto lose = [&device] {
        // The socket is shut down but not closed here; closing it is left to ~OpenDevice, so its
        // number cannot be reused while the device still refers to it. The error code was set
        // before this is called.
        device.broken = true;
        shutdown(device.socket, SD_BOTH);
        return false;
    };
    const auto header = wire::EncodeRequest({ioctlCode, inLength, outLength});
    std::uint8_t replyBytes[wire::kReplyHeaderSize];
    wire::ReplyHeader reply;
    if (!SendAll(device.socket, header.data(), header.size(), error) ||
        !SendAll(device.socket, buffer, inLength, error) ||
        !ReceiveAll(device.socket, replyBytes, sizeof replyBytes, error))
        return lose();
    // A reply longer than outLength would run past the caller's buffer, so it is refused before
    // any of its data is read.
    if (!wire::DecodeReply(replyBytes, reply) || reply.outLength > outLength) {
        error = ERROR_INVALID_DATA;
        return lose();
    }
    // The data is read before reply.ok is looked at: a failed request may carry data too, and
    // bytes left in the stream would be taken for the next reply header.
    if (!ReceiveAll(device.socket, buffer, reply.outLength, error)) return lose();
    if (reply.ok == 0) {
        // The driver reported a failure but the exchange itself was complete, so the connection
        // stays usable. The caller gets a non-zero code even when the driver gave none.
        error = reply.osError != 0 ? reply.osError : ERROR_IO_DEVICE;
        return false;
    }
    // Limited to outLength, so a caller that trusts the count does not read beyond its buffer.
    if (bytesReturned != nullptr) *bytesReturned = std::min(reply.bytesReturned, outLength);
    return true;
}

}  // namespace

// Each branch below leaves error at 0 only if its device is open; the handle is given out after
// that, so a port that failed to open never enters the table.
OSD_HANDLE OSD_OpenPortHandle(HX_UINT32 port, HX_UINT32* osError) {
    char key[64];
    std::snprintf(key, sizeof key, kScsiPortKeyFormat, static_cast<int>(port));
    // The registry result buffer is shared: take a copy at once.
    const std::string endpoint = OSD_RegReadString(key, OSD_HKEY_LOCAL_MACHINE, "Device", "");

    auto device = std::make_shared<OpenDevice>();
    device->port = port;
    HX_UINT32 error = 0;
    if (endpoint.rfind(kTcpPrefix, 0) == 0) {
        device->kind = DeviceKind::kTcp;
        device->socket = ConnectTcp(endpoint.substr(std::strlen(kTcpPrefix)), port, error);
    } else if (endpoint.rfind(kInprocPrefix, 0) == 0) {
        error = hxm::osd::InprocOpen(port);
        if (error == 0) device->kind = DeviceKind::kInproc;
    } else if (!endpoint.empty()) {
        // An unknown scheme is an error and does not fall back to the real port, so a mistyped
        // "Device" value cannot send requests to the hardware.
        error = ERROR_BAD_DEVICE;
    } else {
        char path[32];
        // Port 2 gives the path \\.\Scsi2: with each backslash doubled in the literal.
        std::snprintf(path, sizeof path, "\\\\.\\Scsi%d:", static_cast<int>(port));
        device->file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        if (device->file == INVALID_HANDLE_VALUE) error = GetLastError();
    }
    // Returning here drops the only reference, and ~OpenDevice releases whatever was opened.
    if (error != 0) {
        if (osError != nullptr) *osError = error;
        return OSD_INVALID_HANDLE;
    }
    std::lock_guard lock(g_tableLock);
    const OSD_HANDLE handle = g_nextHandle++;
    g_devices.emplace(handle, std::move(device));
    if (osError != nullptr) *osError = 0;
    return handle;
}

void OSD_ClosePortHandle(OSD_HANDLE handle) {
    std::shared_ptr<OpenDevice> device;
    {
        std::lock_guard lock(g_tableLock);
        const auto found = g_devices.find(handle);
        if (found == g_devices.end()) return;
        // The reference moves out of the table and outlives the inner block, so if it is the last
        // one, the device is closed after g_tableLock is released. Closing an unknown or already
        // closed handle does nothing.
        device = std::move(found->second);
        g_devices.erase(found);
    }
    // Closed when the last request still under way on it has ended.
}

// buffer serves both directions: it holds inLength bytes of request and is then overwritten with
// up to outLength bytes of reply, so it must have room for the larger of the two.
bool OSD_DeviceIoControl(OSD_HANDLE handle, HX_UINT32 ioctlCode, void* buffer, HX_UINT32 inLength,
                         HX_UINT32 outLength, HX_UINT32* bytesReturned, HX_UINT32* osError) {
    HX_UINT32 error = 0;
    bool ok = false;
    // This reference keeps the device open until the request ends, even if OSD_ClosePortHandle
    // removes the handle meanwhile.
    const std::shared_ptr<OpenDevice> device = FindDevice(handle);
    if (device == nullptr) {
        error = ERROR_INVALID_HANDLE;
    } else if (buffer == nullptr && (inLength != 0 || outLength != 0)) {
        error = ERROR_INVALID_USER_BUFFER;
    } else if (device->kind == DeviceKind::kInproc) {
        ok = hxm::osd::InprocIoctl(device->port, ioctlCode, buffer, inLength, outLength, bytesReturned, &error);
    } else if (device->kind == DeviceKind::kTcp) {
        ok = TcpIoctl(*device, ioctlCode, buffer, inLength, outLength, bytesReturned, error);
    } else {
        // DeviceIoControl needs a place for the count when no OVERLAPPED is given, while the
        // caller's bytesReturned may be null. That one is written only on success.
        DWORD returned = 0;
        ok = DeviceIoControl(device->file, ioctlCode, buffer, inLength, buffer, outLength, &returned, nullptr) != 0;
        if (ok && bytesReturned != nullptr) *bytesReturned = returned;
        if (!ok) error = GetLastError();
    }
    if (osError != nullptr) *osError = ok ? 0 : error;
    return ok;
}

// 0 removes the override.
extern "C" HXM_API void hxm_osd_set_device_timeout(std::uint32_t milliseconds) {
    g_timeoutOverrideMs.store(milliseconds);
}
