// SCSI port devices on POSIX systems.
//
// The device map names each port's endpoint in its "Device" value:
//   unix:PATH  a driver process serving a Unix-domain socket at PATH; each
//              opened device is one connection, one request answered at a
//              time; a closed device's connection is kept for the port's
//              next open, and a lost one is made again on the next request
//   inproc:    the in-process driver installed with hxm_osd_set_inproc_driver
// Handles are small numbers of a process-wide table, never reused while the
// process runs, so a stale handle fails with EBADF instead of reaching another
// device.
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "osdep/devwire.h"
#include "osdep/inproc_driver.h"
#include "osdep/osd.h"
#include "osdep/osd_hooks.h"
#include "osdep/posix/message_parts.h"

namespace {

namespace wire = hxm::devwire;

constexpr const char* kUnixPrefix = "unix:";
constexpr const char* kInprocPrefix = "inproc:";

// An opened socket device.
struct OpenDevice {
    HX_UINT32 port = 0;
    std::string path;     // the driver process's socket
    int fd = -1;          // the connection, -1 while there is none
    std::mutex io;        // one request at a time on the connection
    bool broken = false;  // the stream lost its framing: reconnect before the next request

    ~OpenDevice();
};

// Handles index a fixed table: the slot is the handle modulo its size, and
// the slot keeps the whole handle, so a stale handle (its slot taken again by
// a later open) fails with EBADF. Handles are never reused while the process
// runs. The in-process device is found by the slot alone; a socket device is
// shared with the requests under way on it.
constexpr std::size_t kDeviceSlots = 1024;
struct DeviceSlot {
    std::atomic<OSD_HANDLE> handle{OSD_INVALID_HANDLE};
    std::atomic<HX_UINT32> port{0};
    std::atomic<bool> inproc{false};
    std::shared_ptr<OpenDevice> socket;  // guarded by g_tableLock
};

std::mutex g_tableLock;
DeviceSlot g_slots[kDeviceSlots];
OSD_HANDLE g_nextHandle = 0x100;

DeviceSlot& SlotOf(OSD_HANDLE handle) { return g_slots[static_cast<std::size_t>(handle) % kDeviceSlots]; }

std::shared_ptr<OpenDevice> FindSocketDevice(OSD_HANDLE handle) {
    std::lock_guard lock(g_tableLock);
    DeviceSlot& slot = SlotOf(handle);
    return slot.handle.load(std::memory_order_relaxed) == handle ? slot.socket : nullptr;
}

// Idle connections to driver processes, by socket and port: closing a device
// keeps its connection for the next open of the same port (the count's
// probes, the opens after them, the next count), so a connection and its
// hello are paid once per port and process. A connection that the driver
// process closed in the meantime (it restarted) is dropped when taken. Kept
// per process: a child made by fork never takes its parent's connections.
class ConnectionPool {
public:
    static constexpr std::size_t kPerPort = 4;
    static constexpr std::size_t kTotal = 512;

    int Take(const std::string& path, HX_UINT32 port) {
        std::lock_guard lock(lock_);
        ForgetInherited();
        auto it = idle_.find({path, port});
        if (it == idle_.end()) return -1;
        while (!it->second.empty()) {
            const int fd = it->second.back();
            it->second.pop_back();
            --total_;
            if (StillOpen(fd)) return fd;
            ::close(fd);
        }
        return -1;
    }
    void Give(const std::string& path, HX_UINT32 port, int fd) {
        {
            std::lock_guard lock(lock_);
            ForgetInherited();
            auto& fds = idle_[{path, port}];
            if (fds.size() < kPerPort && total_ < kTotal) {
                fds.push_back(fd);
                ++total_;
                return;
            }
        }
        ::close(fd);
    }
    // An idle connection with something to read (the peer's end, or bytes
    // nobody asked for) is no use any more.
    static bool StillOpen(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

private:
    void ForgetInherited() {
        const pid_t self = ::getpid();
        if (owner_ == self) return;
        // The descriptors are the parent's connections too: leave them to it
        // (this process's copies are closed, the connections stay).
        for (auto& [key, fds] : idle_)
            for (int fd : fds) ::close(fd);
        idle_.clear();
        total_ = 0;
        owner_ = self;
    }
    std::mutex lock_;
    std::map<std::pair<std::string, HX_UINT32>, std::vector<int>> idle_;
    std::size_t total_ = 0;
    pid_t owner_ = ::getpid();
};

ConnectionPool& Pool() {
    static auto* pool = new ConnectionPool;  // lives to process end
    return *pool;
}

OpenDevice::~OpenDevice() {
    if (fd < 0) return;
    if (!broken)
        Pool().Give(path, port, fd);
    else
        ::close(fd);
}

// How long one request to a driver process may take before it is given up:
// the driver's own time-out (120 s) and some margin. $HXM_DEVICE_TIMEOUT_MS or
// hxm_osd_set_device_timeout change it.
constexpr std::uint32_t kDefaultDeviceTimeoutMs = 130000;
constexpr const char* kDeviceTimeoutVariable = "HXM_DEVICE_TIMEOUT_MS";
std::atomic<std::uint32_t> g_timeoutOverrideMs{0};

std::uint32_t DeviceTimeoutMs() {
    if (const std::uint32_t ms = g_timeoutOverrideMs.load(); ms != 0) return ms;
    if (const char* text = std::getenv(kDeviceTimeoutVariable); text != nullptr) {
        char* end = nullptr;
        const unsigned long ms = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && ms > 0 && ms <= 0xFFFFFFFFul) return static_cast<std::uint32_t>(ms);
    }
    return kDefaultDeviceTimeoutMs;
}

std::int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until fd is ready for `events` or the deadline passes (ETIMEDOUT).
bool WaitReady(int fd, short events, std::int64_t deadline, HX_UINT32& error) {
    for (;;) {
        const std::int64_t left = deadline - MonotonicMs();
        if (left <= 0) {
            error = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1 << 30)));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) {
            error = static_cast<HX_UINT32>(errno);
            return false;
        }
    }
}

// Whole-buffer writes and reads on a non-blocking socket, within a deadline.
// A message goes out as its header and its body in one call, so the driver
// process wakes once for the whole of it.
bool WriteAll(int fd, const void* head, std::size_t headLength, const void* body, std::size_t bodyLength,
              std::int64_t deadline, HX_UINT32& error) {
    hxm::osd::MessageParts message(head, headLength, body, bodyLength);
    while (!message.Done()) {
        const ssize_t n = message.SendRest(fd, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!WaitReady(fd, POLLOUT, deadline, error)) return false;
                continue;
            }
            error = static_cast<HX_UINT32>(errno);
            return false;
        }
        message.Advance(static_cast<std::size_t>(n));
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t length, std::int64_t deadline, HX_UINT32& error) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        ssize_t n = ::recv(fd, p, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!WaitReady(fd, POLLIN, deadline, error)) return false;
                continue;
            }
            error = static_cast<HX_UINT32>(errno);
            return false;
        }
        if (n == 0) {
            error = ECONNRESET;  // the driver process went away
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Waits for the reply and reads its header together with whatever part of
// the output came with it (all of it, as the driver process sends them in
// one piece); `outputRead` says how much of `output` that filled.
bool ReadReplyStart(int fd, std::uint8_t* header, void* output, std::size_t outLength, std::size_t& outputRead,
                    std::int64_t deadline, HX_UINT32& error) {
    std::size_t got = 0;
    outputRead = 0;
    while (got < wire::kReplyHeaderSize) {
        if (!WaitReady(fd, POLLIN, deadline, error)) return false;
        iovec parts[2] = {{header + got, wire::kReplyHeaderSize - got}, {output, outLength}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = outLength > 0 ? 2 : 1;
        const ssize_t n = ::recvmsg(fd, &message, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            error = static_cast<HX_UINT32>(errno);
            return false;
        }
        if (n == 0) {
            error = ECONNRESET;  // the driver process went away
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    outputRead = got - wire::kReplyHeaderSize;
    return true;
}

// Connects to a driver socket and opens the port's device on it. The socket
// is non-blocking from the start, so neither a full listen queue nor a
// stopped driver process holds the caller beyond the deadline.
int ConnectSocket(const std::string& path, HX_UINT32 port, HX_UINT32& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        error = path.empty() ? ENOENT : ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = static_cast<HX_UINT32>(errno);
        return -1;
    }
    const std::int64_t deadline = MonotonicMs() + DeviceTimeoutMs();
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
        if (errno == EINTR) continue;
        // A Unix socket refuses at once with EAGAIN while the listen queue is
        // full; try again until the deadline.
        if (errno == EAGAIN && MonotonicMs() < deadline) {
            timespec pause{0, 5000000};
            nanosleep(&pause, nullptr);
            continue;
        }
        error = static_cast<HX_UINT32>(errno == EAGAIN ? ETIMEDOUT : errno);
        ::close(fd);
        return -1;
    }
    const auto hello = wire::EncodeHello({wire::kHelloDevice, port});
    std::uint8_t reply[wire::kHelloReplySize];
    HX_UINT32 openError = 0;
    if (!WriteAll(fd, hello.data(), hello.size(), nullptr, 0, deadline, error) ||
        !ReadAll(fd, reply, sizeof(reply), deadline, error)) {
        ::close(fd);
        return -1;
    }
    if (!wire::DecodeHelloReply(reply, openError)) openError = EPROTO;
    if (openError != 0) {
        error = openError;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SocketIoctl(OpenDevice& device, HX_UINT32 ioctlCode, void* buffer, HX_UINT32 inLength,
                 HX_UINT32 outLength, HX_UINT32* bytesReturned, HX_UINT32& error) {
    std::lock_guard lock(device.io);
    if (inLength > wire::kMaxBufferLength || outLength > wire::kMaxBufferLength) {
        error = EINVAL;
        return false;
    }
    // A connection that lost its framing, or that the driver process closed
    // while it was idle (it restarted), is replaced before the request is
    // sent: the device reconnects to the same port, or the request fails
    // with the reason it could not.
    if (device.broken || device.fd < 0 || !ConnectionPool::StillOpen(device.fd)) {
        if (device.fd >= 0) ::close(device.fd);
        device.fd = ConnectSocket(device.path, device.port, error);
        device.broken = device.fd < 0;
        if (device.fd < 0) return false;
    }
    const auto header = wire::EncodeRequest({ioctlCode, inLength, outLength});
    std::uint8_t replyBytes[wire::kReplyHeaderSize];
    wire::ReplyHeader reply;
    const std::int64_t deadline = MonotonicMs() + DeviceTimeoutMs();
    // A connection that failed or ran out of time mid-request has lost its
    // framing (a late reply would be taken for the next one's): it is closed,
    // and the next request makes a new one.
    const auto lose = [&device] {
        device.broken = true;
        ::shutdown(device.fd, SHUT_RDWR);
        return false;
    };
    std::size_t outputRead = 0;
    if (!WriteAll(device.fd, header.data(), header.size(), buffer, inLength, deadline, error) ||
        !ReadReplyStart(device.fd, replyBytes, buffer, outLength, outputRead, deadline, error)) {
        return lose();
    }
    if (!wire::DecodeReply(replyBytes, reply) || reply.outLength > outLength || outputRead > reply.outLength) {
        error = EPROTO;
        return lose();
    }
    auto* output = static_cast<std::uint8_t*>(buffer);
    if (!ReadAll(device.fd, output + outputRead, reply.outLength - outputRead, deadline, error)) return lose();
    if (reply.ok == 0) {
        error = reply.osError != 0 ? reply.osError : EIO;
        return false;
    }
    if (bytesReturned != nullptr) *bytesReturned = std::min(reply.bytesReturned, outLength);
    return true;
}

}  // namespace

OSD_HANDLE OSD_OpenPortHandle(HX_UINT32 port, HX_UINT32* osError) {
    char key[64];
    std::snprintf(key, sizeof(key), kScsiPortKeyFormat, static_cast<int>(port));
    // The registry result buffer is shared: take a copy at once.
    const std::string endpoint = OSD_RegReadString(key, OSD_HKEY_LOCAL_MACHINE, "Device", "");

    std::shared_ptr<OpenDevice> device;
    bool inproc = false;
    HX_UINT32 error = 0;
    if (endpoint.rfind(kUnixPrefix, 0) == 0) {
        device = std::make_shared<OpenDevice>();
        device->port = port;
        device->path = endpoint.substr(std::strlen(kUnixPrefix));
        device->fd = Pool().Take(device->path, port);
        if (device->fd < 0) device->fd = ConnectSocket(device->path, port, error);
    } else if (endpoint.rfind(kInprocPrefix, 0) == 0) {
        inproc = true;
        error = hxm::osd::InprocOpen(port);
    } else {
        error = endpoint.empty() ? ENOENT : ENODEV;
    }
    if (error == 0) {
        std::lock_guard lock(g_tableLock);
        for (std::size_t tries = 0; tries < kDeviceSlots; ++tries) {
            const OSD_HANDLE handle = g_nextHandle++;
            DeviceSlot& slot = SlotOf(handle);
            if (slot.handle.load(std::memory_order_relaxed) != OSD_INVALID_HANDLE) continue;
            slot.port.store(port, std::memory_order_relaxed);
            slot.inproc.store(inproc, std::memory_order_relaxed);
            slot.socket = std::move(device);
            slot.handle.store(handle, std::memory_order_release);
            if (osError != nullptr) *osError = 0;
            return handle;
        }
        error = EMFILE;  // every slot holds an open device
    }
    if (inproc && error == EMFILE) hxm::osd::InprocClose(port);
    if (device != nullptr) device->broken = true;  // a connection of a failed open is not kept
    if (osError != nullptr) *osError = error;
    return OSD_INVALID_HANDLE;
}

void OSD_ClosePortHandle(OSD_HANDLE handle) {
    std::shared_ptr<OpenDevice> device;
    bool inproc = false;
    HX_UINT32 port = 0;
    {
        std::lock_guard lock(g_tableLock);
        DeviceSlot& slot = SlotOf(handle);
        if (handle == OSD_INVALID_HANDLE || slot.handle.load(std::memory_order_relaxed) != handle) return;
        slot.handle.store(OSD_INVALID_HANDLE, std::memory_order_release);
        inproc = slot.inproc.load(std::memory_order_relaxed);
        port = slot.port.load(std::memory_order_relaxed);
        device = std::move(slot.socket);
    }
    if (inproc) hxm::osd::InprocClose(port);
    // A connection goes back to the pool when the last request still under
    // way on it has ended.
}

bool OSD_DeviceIoControl(OSD_HANDLE handle, HX_UINT32 ioctlCode, void* buffer, HX_UINT32 inLength,
                         HX_UINT32 outLength, HX_UINT32* bytesReturned, HX_UINT32* osError) {
    HX_UINT32 error = 0;
    bool ok = false;
    DeviceSlot& slot = SlotOf(handle);
    if (handle == OSD_INVALID_HANDLE || slot.handle.load(std::memory_order_acquire) != handle) {
        error = EBADF;
    } else if (buffer == nullptr && (inLength != 0 || outLength != 0)) {
        error = EFAULT;
    } else if (slot.inproc.load(std::memory_order_relaxed)) {
        ok = hxm::osd::InprocIoctl(slot.port.load(std::memory_order_relaxed), ioctlCode, buffer, inLength, outLength,
                                   bytesReturned, &error);
    } else if (std::shared_ptr<OpenDevice> device = FindSocketDevice(handle)) {
        ok = SocketIoctl(*device, ioctlCode, buffer, inLength, outLength, bytesReturned, error);
    } else {
        error = EBADF;
    }
    if (osError != nullptr) *osError = ok ? 0 : error;
    return ok;
}

extern "C" HXM_API void hxm_osd_set_device_timeout(std::uint32_t milliseconds) {
    g_timeoutOverrideMs.store(milliseconds);
}
