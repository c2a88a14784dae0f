#include "sim/driver/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "ground/le.h"
#include "osdep/devwire.h"
#include "sim/driver/control_wire.h"
#include "sim/driver/socket_io.h"

namespace hxsim {

namespace wire = hxm::devwire;

namespace {

// True when something is listening on the socket file.
bool SocketIsLive(const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return live;
}

}  // namespace

Server::Server(Driver& driver, std::filesystem::path socketPath)
    : driver_(driver), socketPath_(std::move(socketPath)) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string& error) {
    sockaddr_un address;
    if (!MakeUnixAddress(socketPath_, address, error)) return false;
    struct stat st;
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
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Nobody can connect before listen(), so the mode is set before anyone can.
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(socketPath_.c_str(), 0660) != 0 || ::listen(listenFd_, 64) != 0) {
        error = socketPath_.string() + ": " + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(socketPath_.c_str());
        return false;
    }
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void Server::Stop() {
    if (listenFd_ < 0) return;
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);  // wakes the accept() below
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    std::list<Connection> connections;
    {
        std::lock_guard lock(connectionsLock_);
        for (auto& c : connections_) ::shutdown(c.fd, SHUT_RDWR);
        connections.splice(connections.end(), connections_);
    }
    for (auto& c : connections) {
        if (c.thread.joinable()) c.thread.join();
        ::close(c.fd);
    }
    ::unlink(socketPath_.c_str());
}

std::size_t Server::ConnectionCount() const {
    std::lock_guard lock(connectionsLock_);
    std::size_t count = 0;
    for (const auto& c : connections_) count += c.done ? 0 : 1;
    return count;
}

void Server::ReapFinished() {
    std::list<Connection> finished;
    {
        std::lock_guard lock(connectionsLock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (auto& c : finished) {
        c.thread.join();
        ::close(c.fd);
    }
}

void Server::AcceptLoop() {
    while (!stopping_) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (stopping_) break;
            if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
                ::usleep(10000);  // out of descriptors for a moment: try again
                continue;
            }
            break;
        }
        ReapFinished();
        std::lock_guard lock(connectionsLock_);
        if (stopping_) {
            ::close(fd);
            break;
        }
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        c.thread = std::thread([this, &c] { Serve(c); });
    }
}

void Server::Serve(Connection& connection) {
    std::uint8_t helloBytes[wire::kHelloSize];
    wire::Hello hello;
    if (RecvAll(connection.fd, helloBytes, sizeof(helloBytes)) && wire::DecodeHello(helloBytes, hello)) {
        if (hello.kind == wire::kHelloDevice) {
            ServeDevice(connection.fd, hello.port);
        } else if (hello.kind == wire::kHelloControl) {
            ServeControl(connection.fd);
        } else {
            const auto reply = wire::EncodeHelloReply(EPROTO);
            SendAll(connection.fd, reply.data(), reply.size());
        }
    }
    ::shutdown(connection.fd, SHUT_RDWR);
    connection.done = true;
}

void Server::ServeDevice(int fd, std::uint32_t port) {
    const std::uint32_t openError = driver_.Open(port);
    const auto helloReply = wire::EncodeHelloReply(openError);
    if (!SendAll(fd, helloReply.data(), helloReply.size()) || openError != 0) return;

    std::vector<std::uint8_t> buffer;
    for (;;) {
        std::uint8_t headerBytes[wire::kRequestHeaderSize];
        wire::RequestHeader header;
        if (!RecvAll(fd, headerBytes, sizeof(headerBytes))) return;
        if (!wire::DecodeRequest(headerBytes, header)) return;  // lost framing: drop the connection
        buffer.assign(std::max(header.inLength, header.outLength), 0);
        if (!RecvAll(fd, buffer.data(), header.inLength)) return;
        std::uint32_t bytesReturned = 0;
        std::uint32_t osError = 0;
        const bool ok =
            driver_.Ioctl(port, header.ioctlCode, buffer.data(), header.inLength, header.outLength, bytesReturned, osError);
        wire::ReplyHeader reply{ok ? 1u : 0u, osError, bytesReturned, ok ? header.outLength : 0u};
        const auto replyBytes = wire::EncodeReply(reply);
        if (!SendAll(fd, replyBytes.data(), replyBytes.size())) return;
        if (reply.outLength > 0 && !SendAll(fd, buffer.data(), reply.outLength)) return;
    }
}

namespace {

// One page of the journal: {"entries": [...], "next": sequence to ask for
// next, "more": whether entries are left}, the entries' JSON at most
// maxBytes long (and within the channel's limit).
nlohmann::json JournalPage(const Journal& journal, const nlohmann::json& payload) {
    const std::uint64_t from = payload.value("from", std::uint64_t{1});
    const std::size_t maxBytes = std::min<std::size_t>(payload.value("maxBytes", control::kJournalPageBytes),
                                                       control::kMaxAnswerBytes / 2);
    nlohmann::json entries = nlohmann::json::array();
    std::size_t used = 0;
    std::uint64_t next = from;
    bool more = false;
    for (const JournalEntry& entry : journal.EntriesFrom(from)) {
        nlohmann::json item = entry;
        const std::size_t size = item.dump().size() + 1;
        if (used + size > maxBytes) {
            if (entries.empty()) {
                throw std::invalid_argument("journal entry " + std::to_string(entry.sequence) + " is larger than " +
                                            std::to_string(maxBytes) + " bytes");
            }
            more = true;
            break;
        }
        used += size;
        next = entry.sequence + 1;
        entries.push_back(std::move(item));
    }
    return {{"entries", std::move(entries)}, {"next", next}, {"more", more}};
}

nlohmann::json RunControl(Driver& driver, std::uint32_t op, const nlohmann::json& payload) {
    switch (op) {
    case control::kReadJournal:
        if (payload.is_object()) return JournalPage(driver.journal(), payload);
        return driver.journal().Entries();
    case control::kClearJournal: driver.journal().Clear(); return nullptr;
    case control::kAddFaults:
        if (payload.is_array()) {
            std::vector<FaultRule> rules = payload.get<std::vector<FaultRule>>();
            for (auto& rule : rules) driver.faults().Add(std::move(rule));
        } else {
            driver.faults().Add(payload.get<FaultRule>());
        }
        return nullptr;
    case control::kClearFaults: driver.faults().Clear(); return nullptr;
    case control::kListFaults: return driver.faults().Rules();
    case control::kListPorts: {
        nlohmann::json ports = nlohmann::json::array();
        for (const auto& p : driver.Ports()) {
            ports.push_back({{"number", p.number}, {"driver", p.driver}, {"interrupt", p.interrupt},
                             {"hasDevice", p.hasDevice}});
        }
        return ports;
    }
    default: throw std::invalid_argument("unknown control operation " + std::to_string(op));
    }
}

}  // namespace

void Server::ServeControl(int fd) {
    const auto helloReply = wire::EncodeHelloReply(0);
    if (!SendAll(fd, helloReply.data(), helloReply.size())) return;
    std::string payload;
    for (;;) {
        std::uint8_t header[control::kHeaderSize];
        if (!RecvAll(fd, header, sizeof(header))) return;
        if (hxm::LoadLe32(header, 0) != control::kMessageMagic) return;
        const std::uint32_t op = hxm::LoadLe32(header, 4);
        const std::uint32_t length = hxm::LoadLe32(header, 8);
        if (length > wire::kMaxBufferLength) return;
        payload.assign(length, '\0');
        if (!RecvAll(fd, payload.data(), length)) return;

        bool ok = true;
        nlohmann::json result;
        try {
            const nlohmann::json request = payload.empty() ? nlohmann::json() : nlohmann::json::parse(payload);
            result = RunControl(driver_, op, request);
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
        std::uint8_t answer[control::kHeaderSize];
        hxm::StoreLe32(answer, 0, control::kAnswerMagic);
        hxm::StoreLe32(answer, 4, ok ? 1 : 0);
        hxm::StoreLe32(answer, 8, static_cast<std::uint32_t>(text.size()));
        if (!SendAll(fd, answer, sizeof(answer)) || !SendAll(fd, text.data(), text.size())) return;
    }
}

}  // namespace hxsim
