/*
 * Serves one driver to many clients over a Unix socket and optional loopback TCP listeners. A
 * watching thread polls the listeners, a wake pipe and the connections no worker holds; one with
 * input is marked busy and queued, and a worker answers it and then gives it back or closes it.
 * The first message on a connection settles whether later ones are read as device requests or
 * control messages. The threads share the connection list, the queue and the worker list under
 * lock_, while the busy flag reserves a connection for one worker. ListenTcp works only between
 * Start and Stop.
 */
#include "sim/driver/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ground/le.h"
#include "osdep/devwire.h"
#include "sim/driver/control_wire.h"
#include "sim/driver/devicemap_file.h"
#include "sim/driver/socket_io.h"

namespace hxsim {

namespace wire = hxm::devwire;

namespace {

// True when something is listening on the socket file.
bool SocketIsLive(const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A socket file stays behind when its process dies, so the file alone proves nothing; only a
    // connect that succeeds shows a server behind it.
    const bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return live;
}

}  // namespace

Server::Server(Driver& driver, std::filesystem::path socketPath)
    : driver_(driver), socketPath_(std::move(socketPath)) {}

Server::~Server() { Stop(); }

namespace {

// Workers start as messages wait and none is free, up to this many; a worker
// answers one message at a time.
constexpr std::size_t kMaxWorkers = 32;
// A client that stops in the middle of a message gives its worker back after
// this long (the connection is then dropped).
constexpr int kMessageTimeoutSeconds = 30;

// How long a worker waits for a client's next message before it gives the
// connection back, and how many messages in a row it answers at most.
constexpr int kFollowUpWaitMs = 2;
constexpr int kLongestRun = 1000;

// These limits act on blocking reads and writes, not on poll, so a connection that is idle between
// messages is not dropped by them.
void SetMessageTimeout(int fd) {
    timeval timeout{kMessageTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

bool Server::Start(std::string& error) {
    sockaddr_un address;
    if (!MakeUnixAddress(socketPath_, address, error)) return false;
    struct stat st;
    // lstat looks at the path itself, so a symbolic link is refused as "not a socket" instead of
    // being followed. A leftover socket has to be unlinked below, because bind fails on a path
    // that exists.
    if (::lstat(socketPath_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = socketPath_.string() + " exists and is not a socket";
            return false;
        }
        if (SocketIsLive(address)) {
            error = socketPath_.string() + " is already served";
            return false;
        }
        ::unlink(socketPath_.c_str());
    }
    // Made before the watching thread starts, which polls the read end. That end must be
    // non-blocking because the thread reads until nothing is left, and a blocking read would hang
    // there.
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Nobody can connect before listen(), so the mode is set before anyone can.
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(socketPath_.c_str(), 0660) != 0 || ::listen(listenFd_, 128) != 0) {
        error = socketPath_.string() + ": " + std::strerror(errno);
        ::close(listenFd_);
        // A value of -1 means "not started" to Stop and ListenTcp.
        listenFd_ = -1;
        ::unlink(socketPath_.c_str());
        return false;
    }
    // Reset before the thread starts; after an earlier Stop the flag is still set and WatchLoop
    // would end at once.
    stopping_ = false;
    watchThread_ = std::thread([this] { WatchLoop(); });
    return true;
}

// Makes the watching thread's poll return, so that it builds its set anew from the current lists.
// The result of the write can be ignored: if the pipe is full, the bytes already in it wake the
// thread.
void Server::Wake() {
    const char byte = 1;
    (void)!::write(wakeFds_[1], &byte, 1);
}

// Joins the watching thread first, since it is the one that accepts connections and starts
// workers; after that neither list can grow. Returns at once when the server is not running, so
// the destructor may call it after an explicit Stop.
void Server::Stop() {
    if (listenFd_ < 0) return;
    stopping_ = true;
    Wake();
    if (watchThread_.joinable()) watchThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(lock_);
        // A worker in the middle of a message sees its connection end.
        for (auto& c : connections_) ::shutdown(c.fd, SHUT_RDWR);
        ready_.clear();
        // Taken out of the member so the threads can be joined without lock_. Each worker needs
        // that lock to leave its loop, so joining while holding it would deadlock.
        workers.swap(workers_);
    }
    // lock_ was taken after stopping_ was set, so a worker has by now either seen the flag or is
    // already waiting and gets this call. None can miss both.
    readyChanged_.notify_all();
    for (auto& worker : workers) worker.join();
    // Closed only after the workers are gone. A close while one was still reading could let the
    // system give the same descriptor number to something else, so the step above only shuts the
    // sockets down.
    for (auto& c : connections_) ::close(c.fd);
    connections_.clear();
    for (int fd : tcpListenFds_) ::close(fd);
    tcpListenFds_.clear();
    ::close(listenFd_);
    listenFd_ = -1;
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    wakeFds_[0] = wakeFds_[1] = -1;
    ::unlink(socketPath_.c_str());
}

namespace {

// "ADDRESS:PORT" with a loopback address into a socket address.
bool ParseLoopbackEndpoint(const std::string& text, sockaddr_storage& address, socklen_t& length,
                           std::string& error) {
    // The last colon separates the port, so "[::1]:5000" splits into "[::1]" and "5000".
    const std::size_t colon = text.rfind(':');
    const std::string portText = colon == std::string::npos ? "" : text.substr(colon + 1);
    char* end = nullptr;
    const unsigned long port = std::strtoul(portText.c_str(), &end, 10);
    // An empty port needs its own test because strtoul would read it as 0 without complaint. The
    // end pointer catches trailing text such as "80x". Port 0 itself is accepted and lets the
    // system choose one.
    if (colon == std::string::npos || colon == 0 || portText.empty() || *end != '\0' || port > 65535) {
        error = "tcp:" + text + ": not ADDRESS:PORT";
        return false;
    }
    std::string host = text.substr(0, colon);
    address = {};
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) == 1 &&
            IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) {
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(static_cast<std::uint16_t>(port));
            length = sizeof v6;
            return true;
        }
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1 && (ntohl(v4.sin_addr.s_addr) >> 24) == 127) {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(static_cast<std::uint16_t>(port));
            length = sizeof v4;
            return true;
        }
    }
    error = "tcp:" + text + ": only a loopback address (127.0.0.0/8 or [::1]) is served";
    return false;
}

}  // namespace

bool Server::ListenTcp(const std::string& endpoint, std::string* bound, std::string& error) {
    constexpr std::string_view kPrefix = "tcp:";
    if (listenFd_ < 0) {
        error = "the server is not started";
        return false;
    }
    if (endpoint.compare(0, kPrefix.size(), kPrefix) != 0) {
        error = endpoint + ": not a tcp: endpoint";
        return false;
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!ParseLoopbackEndpoint(endpoint.substr(kPrefix.size()), address, length, error)) return false;
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Allows the port to be bound again while connections of an earlier run are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = endpoint + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // The text has the form ListenTcp itself accepts, with brackets around an IPv6 host, so it can
    // be used as an endpoint as it is.
    if (bound != nullptr) {
        char host[INET6_ADDRSTRLEN] = {};
        std::uint16_t port = 0;
        if (address.ss_family == AF_INET6) {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
            ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
            port = ntohs(v6.sin6_port);
            *bound = std::string("tcp:[") + host + "]:" + std::to_string(port);
        } else {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
            ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
            port = ntohs(v4.sin_port);
            *bound = std::string("tcp:") + host + ":" + std::to_string(port);
        }
    }
    {
        std::lock_guard lock(lock_);
        tcpListenFds_.push_back(fd);
    }
    Wake();  // the watching thread takes the new listener into its poll
    return true;
}

std::size_t Server::ConnectionCount() const {
    std::lock_guard lock(lock_);
    return connections_.size();
}

// The poll set is rebuilt on each pass in a fixed order: the Unix listener at 0, the wake pipe at
// 1, then the TCP listeners, then the watched connections. With two TCP listeners, watched[0]
// belongs to fds[4]. Code that adds an entry must shift the offsets used after the poll.
void Server::WatchLoop() {
    std::vector<pollfd> fds;
    std::vector<Connection*> watched;
    while (!stopping_) {
        fds.clear();
        watched.clear();
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({wakeFds_[0], POLLIN, 0});
        // Remembers how many TCP listeners this set holds. ListenTcp may add another while poll
        // waits, and the offsets below must still fit the old set.
        std::size_t listeners = 0;
        {
            std::lock_guard lock(lock_);
            for (int fd : tcpListenFds_) fds.push_back({fd, POLLIN, 0});
            listeners = tcpListenFds_.size();
            for (auto& c : connections_) {
                // A busy connection belongs to a worker. Polling it here as well would report the
                // bytes that worker has yet to read and queue the connection twice.
                if (c.busy) continue;
                fds.push_back({c.fd, POLLIN, 0});
                // The pointer stays good while lock_ is released for the poll: list elements do
                // not move, and workers remove only connections that are busy, a flag set by this
                // thread alone.
                watched.push_back(&c);
            }
        }
        // Waits without a time limit, so a change this thread has to notice must come with a Wake,
        // as in ListenTcp, WorkerLoop and Stop.
        const int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (stopping_) break;
        if ((fds[1].revents & POLLIN) != 0) {
            char drain[64];
            while (::read(wakeFds_[0], drain, sizeof drain) > 0) {
            }
        }
        std::lock_guard lock(lock_);
        const auto acceptOn = [this](int listenFd, bool tcp) {
            // Takes one client per listener and pass. Others in the backlog make the next poll
            // return at once.
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                SetMessageTimeout(fd);
                if (tcp) {
                    // Requests and replies are small messages answered at
                    // once: send each without waiting to fill a segment.
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                }
                Connection& c = connections_.emplace_back();
                c.fd = fd;
            } else if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
                ::usleep(10000);  // out of descriptors for a moment: try again
            }
        };
        if ((fds[0].revents & POLLIN) != 0) acceptOn(listenFd_, false);
        for (std::size_t i = 0; i < listeners; ++i) {
            if ((fds[i + 2].revents & POLLIN) != 0) acceptOn(fds[i + 2].fd, true);
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            // Tests for any event, not just POLLIN: a hang-up or an error also goes to a worker,
            // whose failed read leads to the connection being closed.
            if (fds[i + 2 + listeners].revents == 0) continue;
            watched[i]->busy = true;
            ready_.push_back(watched[i]);
        }
        if (!ready_.empty()) {
            // Starts at most one thread per pass. With two connections ready, one worker idle and
            // five in existence, a sixth is started; at 32 the connection waits in the queue until
            // a worker is free.
            if (idleWorkers_ < ready_.size() && workers_.size() < kMaxWorkers) {
                workers_.emplace_back([this] { WorkerLoop(); });
            }
            readyChanged_.notify_all();
        }
    }
}

// Holds lock_ except while waiting or serving, so the idle count and the queue change together as
// the watching thread sees them. Workers stay until Stop.
void Server::WorkerLoop() {
    std::unique_lock lock(lock_);
    for (;;) {
        ++idleWorkers_;
        // notify_all may wake more workers than there are connections; the condition sends the
        // surplus back to waiting.
        readyChanged_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
        --idleWorkers_;
        if (stopping_) return;
        Connection* connection = ready_.front();
        ready_.pop_front();
        // Served without lock_, so a slow client holds up neither the watching thread nor the
        // other workers. The busy flag keeps the connection with this worker meanwhile.
        lock.unlock();
        // Counts as the first of the run: the loop below adds at most 999, which makes 1000
        // messages.
        bool keep = ServeOne(*connection);
        // A client that is in the middle of a run of requests (an open, a
        // count) sends its next one within moments: answer it here rather
        // than through the watching thread. After a while without one, or a
        // long run, the connection goes back to be watched.
        for (int run = 1; keep && run < kLongestRun && !stopping_; ++run) {
            pollfd next{connection->fd, POLLIN, 0};
            // A quiet client gives 0 and keeps its connection. One that hung up makes poll return
            // at once, and ServeOne then fails to read and gives false.
            if (::poll(&next, 1, kFollowUpWaitMs) <= 0) break;
            keep = ServeOne(*connection);
        }
        lock.lock();
        if (stopping_) return;  // Stop() closes the connections
        if (keep) {
            // From here the connection may be queued for another worker as soon as lock_ is
            // released, so it must not be used after this.
            connection->busy = false;
        } else {
            ::close(connection->fd);
            // Closed and removed under one hold of lock_, so the watching thread never builds a
            // set with a closed descriptor.
            connections_.remove_if([connection](const Connection& c) { return &c == connection; });
        }
        // The poll under way was set up without this connection; unless it is woken, the client's
        // next message would go unnoticed.
        Wake();
    }
}

// Handles one message according to the connection's state. False means the connection is finished
// and WorkerLoop closes it.
bool Server::ServeOne(Connection& connection) {
    switch (connection.kind) {
    case Connection::Kind::kNew: return ServeHello(connection);
    case Connection::Kind::kDevice: return ServeDeviceRequest(connection);
    case Connection::Kind::kControl: return ServeControlMessage(connection);
    }
    return false;
}

bool Server::ServeHello(Connection& connection) {
    std::uint8_t helloBytes[wire::kHelloSize];
    wire::Hello hello;
    if (!RecvAll(connection.fd, helloBytes, sizeof(helloBytes)) || !wire::DecodeHello(helloBytes, hello)) return false;
    if (hello.kind == wire::kHelloDevice) {
        const std::uint32_t openError = driver_.Open(hello.port);
        const auto reply = wire::EncodeHelloReply(openError);
        // A refused open is still answered, so the client gets the error code before the
        // connection closes. The kind changes only once the reply is out, and port is kept for the
        // requests that follow.
        if (!SendAll(connection.fd, reply.data(), reply.size()) || openError != 0) return false;
        connection.kind = Connection::Kind::kDevice;
        connection.port = hello.port;
        return true;
    }
    if (hello.kind == wire::kHelloControl) {
        const auto reply = wire::EncodeHelloReply(0);
        if (!SendAll(connection.fd, reply.data(), reply.size())) return false;
        connection.kind = Connection::Kind::kControl;
        return true;
    }
    // An unknown kind gets EPROTO as its answer, and the connection ends whether or not that could
    // be sent.
    const auto reply = wire::EncodeHelloReply(EPROTO);
    SendAll(connection.fd, reply.data(), reply.size());
    return false;
}

bool Server::ServeDeviceRequest(Connection& connection) {
    const int fd = connection.fd;
    std::uint8_t headerBytes[wire::kRequestHeaderSize];
    wire::RequestHeader header;
    if (!RecvAll(fd, headerBytes, sizeof(headerBytes))) return false;
    if (!wire::DecodeRequest(headerBytes, header)) return false;  // lost framing: drop the connection
    // One buffer carries the input in and the output back, so it has the larger of the two sizes.
    // With inLength 16 and outLength 64 the driver gets 64 bytes, the last 48 of them zero.
    std::vector<std::uint8_t> buffer(std::max(header.inLength, header.outLength), 0);
    if (!RecvAll(fd, buffer.data(), header.inLength)) return false;
    std::uint32_t bytesReturned = 0;
    std::uint32_t osError = 0;
    const bool ok = driver_.Ioctl(connection.port, header.ioctlCode, buffer.data(), header.inLength, header.outLength,
                                  bytesReturned, osError);
    // A failed call sends its osError and no data. A successful one sends all outLength bytes,
    // even if bytesReturned is smaller. Either way the connection goes on; only a failed send ends
    // it.
    wire::ReplyHeader reply{ok ? 1u : 0u, osError, bytesReturned, ok ? header.outLength : 0u};
    const auto replyBytes = wire::EncodeReply(reply);
    return SendAll(fd, replyBytes.data(), replyBytes.size(), buffer.data(), reply.outLength);
}

namespace {

// One page of the journal: {"entries": [...], "next": sequence to ask for
// next, "more": whether entries are left}, the entries' JSON at most
// maxBytes long (and within the channel's limit).
nlohmann::json JournalPage(const Journal& journal, const nlohmann::json& payload) {
    const std::uint64_t from = payload.value("from", std::uint64_t{1});
    // Whatever the client asks for, a page stays within half the answer limit, which leaves room
    // for the keys around the entries.
    const std::size_t maxBytes = std::min<std::size_t>(payload.value("maxBytes", control::kJournalPageBytes),
                                                       control::kMaxAnswerBytes / 2);
    nlohmann::json entries = nlohmann::json::array();
    std::size_t used = 0;
    std::uint64_t next = from;
    bool more = false;
    for (const JournalEntry& entry : journal.EntriesFrom(from)) {
        nlohmann::json item = entry;
        // The extra byte is the comma between entries. With maxBytes 1000, entries of 400, 400 and
        // 300 bytes count 401, 401 and 301: the page ends after two, at 802, and "more" is true.
        const std::size_t size = item.dump().size() + 1;
        if (used + size > maxBytes) {
            // An empty page would leave "next" equal to "from", and a client following it would
            // ask for the same page forever, so this is an error.
            if (entries.empty()) {
                throw std::invalid_argument("journal entry " + std::to_string(entry.sequence) + " is larger than " +
                                            std::to_string(maxBytes) + " bytes");
            }
            more = true;
            break;
        }
        used += size;
        // Follows the entry's own number, so dropped entries are skipped: from 1 with 51 the
        // oldest kept, the first entry moves "next" to 52. If nothing matches, "next" stays at
        // "from" and can be asked again later.
        next = entry.sequence + 1;
        entries.push_back(std::move(item));
    }
    return {{"entries", std::move(entries)}, {"next", next}, {"more", more}};
}

nlohmann::json PortList(const Driver& driver) {
    nlohmann::json ports = nlohmann::json::array();
    for (const auto& p : driver.Ports()) {
        nlohmann::json entry = {{"number", p.number}, {"driver", p.driver}, {"interrupt", p.interrupt},
                                {"hasDevice", p.hasDevice}};
        // Details are merged into the port's own object, so one named like a key above replaces
        // that value.
        for (const auto& [key, value] : p.details.items()) entry[key] = value;
        ports.push_back(std::move(entry));
    }
    return ports;
}

// Returns the answer's JSON, null where there is nothing to tell. Failure is reported by throwing,
// which ServeControlMessage turns into an error answer.
nlohmann::json RunControl(Driver& driver, std::uint32_t op, const nlohmann::json& payload) {
    switch (op) {
    case control::kReadJournal:
        if (payload.is_object()) return JournalPage(driver.journal(), payload);
        return driver.journal().Entries();
    case control::kClearJournal: driver.journal().Clear(); return nullptr;
    case control::kAddFaults:
        if (payload.is_array()) {
            // The whole array is converted before the first rule is added, so a malformed rule
            // throws and none of them takes effect.
            std::vector<FaultRule> rules = payload.get<std::vector<FaultRule>>();
            for (auto& rule : rules) driver.faults().Add(std::move(rule));
        } else {
            driver.faults().Add(payload.get<FaultRule>());
        }
        return nullptr;
    case control::kClearFaults: driver.faults().Clear(); return nullptr;
    case control::kListFaults: return driver.faults().Rules();
    case control::kListPorts: return PortList(driver);
    case control::kLoadPorts: {
        DriverConfig config;
        std::string error;
        // No payload: the state folder's own configuration again.
        const bool read = !payload.is_null()           ? ParseConfig(payload, config, error)
                          : driver.StateDir().empty() ? (error = "the driver has no state folder", false)
                                                      : LoadStateConfig(driver.StateDir(), std::nullopt, config, error);
        // LoadPorts is not reached when the configuration could not be read, so a bad payload
        // leaves the current ports alone.
        if (!read || !driver.LoadPorts(config, error)) throw std::invalid_argument(error);
        return PortList(driver);
    }
    case control::kDeviceControl: {
        if (!payload.is_object() || !payload.contains("port") || !payload.at("port").is_number_unsigned() ||
            !payload.contains("action") || !payload.at("action").is_string())
            throw std::invalid_argument("device control needs a port number and an action");
        nlohmann::json result;
        std::string error;
        if (!driver.DeviceControl(payload.at("port").get<std::uint32_t>(), payload.at("action").get<std::string>(),
                                  payload.value("args", nlohmann::json::object()), result, error))
            throw std::invalid_argument(error);
        return result;
    }
    default: throw std::invalid_argument("unknown control operation " + std::to_string(op));
    }
}

}  // namespace

void Server::RewriteDeviceMap() {
    // The daemon's device map beside its socket, when it wrote one.
    const auto map = socketPath_.parent_path() / kDeviceMapName;
    std::error_code ec;
    // Without a map there is nothing to refresh. The error_code form makes a failed check count as
    // absent instead of throwing.
    if (!std::filesystem::exists(map, ec)) return;
    std::string error;
    // Thrown so that the client that loaded the ports hears of it; the new ports are already in
    // effect by then.
    if (!WriteDeviceMap(map, driver_.Ports(), "unix:" + socketPath_.string(), error))
        throw std::runtime_error(error);
}

// The header is three little-endian 32-bit words: magic, operation and payload length. A broken
// header or a short read ends the connection, because the start of the next message is then
// unknown. A failed operation only yields an error answer.
bool Server::ServeControlMessage(Connection& connection) {
    const int fd = connection.fd;
    std::string payload;
    std::uint8_t header[control::kHeaderSize];
    if (!RecvAll(fd, header, sizeof(header))) return false;
    if (hxm::LoadLe32(header, 0) != control::kMessageMagic) return false;
    const std::uint32_t op = hxm::LoadLe32(header, 4);
    const std::uint32_t length = hxm::LoadLe32(header, 8);
    // Checked before the string grows, since the length is whatever the client wrote.
    if (length > wire::kMaxBufferLength) return false;
    payload.assign(length, '\0');
    if (!RecvAll(fd, payload.data(), length)) return false;
    bool ok = true;
    nlohmann::json result;
    try {
        // Parsing empty text would throw, so no payload becomes null, which kReadJournal and
        // kLoadPorts accept as a request without arguments.
        const nlohmann::json request = payload.empty() ? nlohmann::json() : nlohmann::json::parse(payload);
        result = RunControl(driver_, op, request);
        if (op == control::kLoadPorts) RewriteDeviceMap();
    } catch (const std::exception& e) {
        ok = false;
        result = {{"error", e.what()}};
    }
    std::string text = result.dump();
    if (text.size() > control::kMaxAnswerBytes) {
        // The client refuses an answer this long; say so instead of
        // sending it, and the channel stays usable.
        ok = false;
        text = nlohmann::json{{"error", "answer of " + std::to_string(text.size()) +
                                            " bytes exceeds the channel's limit; read the journal in pages "
                                            "(payload {\"from\": N})"}}
                   .dump();
    }
    // Mirrors the request header, with 1 or 0 for success in place of the operation. An operation
    // with no result sends the text "null", length 4.
    std::uint8_t answer[control::kHeaderSize];
    hxm::StoreLe32(answer, 0, control::kAnswerMagic);
    hxm::StoreLe32(answer, 4, ok ? 1 : 0);
    hxm::StoreLe32(answer, 8, static_cast<std::uint32_t>(text.size()));
    return SendAll(fd, answer, sizeof(answer), text.data(), text.size());
}

}  // namespace hxsim
