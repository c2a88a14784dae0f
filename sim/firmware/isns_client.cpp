/*
 * Builds iSNS request PDUs, sends them over one TCP connection and reads the answers.
 * QueryIsnsTargets drives the run: it registers the initiator, asks for target names, then sends
 * one attribute query per name, and stops at the first exchange that fails. Message assembles the
 * payload; Connection adds the header, numbers the transaction and matches the response to it.
 * Attributes splits a response into views on its bytes, which the query run and DecodeIsnsResponse
 * both walk. The decoder needs no connection, so it also works on stored responses.
 */
#include "sim/firmware/isns_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ground/le.h"
#include "sim/firmware/reachability.h"

namespace hxsim::fw {
namespace {

constexpr std::uint16_t kVersion = 1;
constexpr std::uint16_t kDevAttrReg = 0x0001;
constexpr std::uint16_t kDevAttrQry = 0x0002;
constexpr std::uint16_t kResponseBit = 0x8000;
constexpr std::uint16_t kFlagClient = 0x8000;
constexpr std::uint16_t kFlagLast = 0x0800;
constexpr std::uint16_t kFlagFirst = 0x0400;
// Six big-endian 16-bit fields: version at 0, function at 2, payload length at 4, flags at 6,
// transaction at 8, sequence at 10. The length field counts the payload only, without these 12
// bytes.
constexpr std::size_t kHeader = 12;
constexpr int kTimeoutMs = 3000;
constexpr std::size_t kMaxPdu = 65535;

constexpr std::uint32_t kTagDelimiter = 0;
constexpr std::uint32_t kTagEntityId = 1;
constexpr std::uint32_t kTagEntityProtocol = 2;
constexpr std::uint32_t kTagPortalAddress = 16;
constexpr std::uint32_t kTagPortalPort = 17;
constexpr std::uint32_t kTagName = 32;
constexpr std::uint32_t kTagNodeType = 33;
constexpr std::uint32_t kTagAlias = 34;
constexpr std::uint32_t kTagPgAddress = 49;
constexpr std::uint32_t kTagPgPort = 50;
constexpr std::uint32_t kTagPgTag = 51;
constexpr std::uint32_t kNodeTarget = 1;
constexpr std::uint32_t kNodeInitiator = 2;
constexpr std::uint32_t kProtocolIscsi = 2;

class Message {
public:
    // Rounds the value up to a multiple of 4 with zero bytes and writes the padded size in the
    // length field. A 5-byte value gets length 8 and takes 16 bytes in all. With no value only the
    // 8 bytes of tag and length go out, which serves for the delimiter and for attributes that are
    // asked for.
    void Tlv(std::uint32_t tag, const void* value = nullptr, std::size_t length = 0) {
        const std::size_t padded = (length + 3) & ~std::size_t{3};
        const std::size_t at = bytes_.size();
        bytes_.resize(at + 8 + padded, 0);
        hxm::StoreBe32(bytes_.data(), at, tag);
        hxm::StoreBe32(bytes_.data(), at + 4, static_cast<std::uint32_t>(padded));
        if (length != 0) std::memcpy(bytes_.data() + at + 8, value, length);
    }
    // The terminating NUL is part of the value: "abc" is 4 bytes and needs no padding, "abcd" is 5
    // and is padded to 8.
    void Text(std::uint32_t tag, const std::string& text) { Tlv(tag, text.c_str(), text.size() + 1); }
    void Word(std::uint32_t tag, std::uint32_t value) {
        std::uint8_t b[4];
        hxm::StoreBe32(b, 0, value);
        Tlv(tag, b, 4);
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class Connection {
public:
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open(const Endpoint& server, std::string& error) {
        fd_ = ConnectLoopback(server, kTimeoutMs, error);
        return fd_ >= 0;
    }
    // Sends one request PDU and returns the response PDU (header and payload).
    bool Exchange(std::uint16_t function, const Message& payload, std::vector<std::uint8_t>& response,
                  std::string& error) {
        const auto& body = payload.bytes();
        std::vector<std::uint8_t> pdu(kHeader + body.size());
        hxm::StoreBe16(pdu.data(), 0, kVersion);
        hxm::StoreBe16(pdu.data(), 2, function);
        hxm::StoreBe16(pdu.data(), 4, static_cast<std::uint16_t>(body.size()));
        hxm::StoreBe16(pdu.data(), 6, kFlagClient | kFlagFirst | kFlagLast);
        hxm::StoreBe16(pdu.data(), 8, ++transaction_);
        hxm::StoreBe16(pdu.data(), 10, 0);
        std::memcpy(pdu.data() + kHeader, body.data(), body.size());
        if (!WriteAll(pdu)) return Fail(error, "send");
        response.assign(kHeader, 0);
        if (!ReadAll(response.data(), kHeader)) return Fail(error, "receive");
        // The 16-bit length limits the resize to 65535 bytes after the header.
        const std::uint16_t length = hxm::LoadBe16(response.data(), 4);
        response.resize(kHeader + length);
        if (!ReadAll(response.data() + kHeader, length)) return Fail(error, "receive");
        // A response carries the request's function with the top bit set, 0x0001 becoming 0x8001,
        // and repeats its transaction number.
        if (hxm::LoadBe16(response.data(), 2) != (function | kResponseBit) ||
            hxm::LoadBe16(response.data(), 8) != transaction_) {
            error = "unexpected response";
            return false;
        }
        if ((hxm::LoadBe16(response.data(), 6) & kFlagLast) == 0) {
            error = "responses of several PDUs are not relayed";
            return false;
        }
        return true;
    }

private:
    bool Fail(std::string& error, const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        return false;
    }
    // The timeout starts anew on each call, so it limits a single pause and not the whole
    // transfer. POLLHUP and POLLERR count as ready so that the next send or recv reports the real
    // error.
    bool Wait(short events) {
        pollfd p{fd_, events, 0};
        return ::poll(&p, 1, kTimeoutMs) == 1 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
    bool WriteAll(const std::vector<std::uint8_t>& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!Wait(POLLOUT)) return false;
            } else {
                return false;
            }
        }
        return true;
    }
    bool ReadAll(std::uint8_t* out, std::size_t length) {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::recv(fd_, out + done, length - done, 0);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!Wait(POLLIN)) return false;
            } else {
                // recv returns 0 at the end of the stream without setting errno; setting it here
                // gives Fail a reason to print.
                errno = n == 0 ? ECONNRESET : errno;
                return false;
            }
        }
        return true;
    }
    int fd_ = -1;
    std::uint16_t transaction_ = 0;
};

// The attributes of a response's payload after the status word.
struct Attr {
    std::uint32_t tag;
    const std::uint8_t* value;
    std::size_t length;
};
// Each Attr points into pdu, so the list is valid only while that vector is neither changed nor
// destroyed. An empty list is a success without attributes; nullopt stands for an error status or
// a malformed payload.
std::optional<std::vector<Attr>> Attributes(const std::vector<std::uint8_t>& pdu) {
    if (pdu.size() < kHeader + 4) return std::nullopt;
    if (hxm::LoadBe32(pdu.data(), kHeader) != 0) return std::nullopt;  // the server's error code
    std::vector<Attr> out;
    std::size_t at = kHeader + 4;
    while (at < pdu.size()) {
        if (pdu.size() - at < 8) return std::nullopt;
        const std::uint32_t tag = hxm::LoadBe32(pdu.data(), at);
        const std::uint32_t len = hxm::LoadBe32(pdu.data(), at + 4);
        // At least 8 bytes are left here, so the subtraction cannot wrap, whereas adding a huge
        // length to the position could.
        if (len > pdu.size() - at - 8) return std::nullopt;
        out.push_back({tag, pdu.data() + at + 8, len});
        at += 8 + len;
    }
    return out;
}

std::string TextOf(const Attr& a) {
    return std::string(reinterpret_cast<const char*>(a.value), strnlen(reinterpret_cast<const char*>(a.value), a.length));
}

}  // namespace

IsnsQueryResult QueryIsnsTargets(const Endpoint& server, const std::string& initiatorName,
                                 const std::string& entity) {
    IsnsQueryResult result;
    Connection c;
    if (!c.Open(server, result.error)) return result;
    std::vector<std::uint8_t> response;

    Message reg;
    reg.Text(kTagName, initiatorName);
    reg.Text(kTagEntityId, entity);
    reg.Tlv(kTagDelimiter);
    reg.Text(kTagEntityId, entity);
    reg.Word(kTagEntityProtocol, kProtocolIscsi);
    reg.Text(kTagName, initiatorName);
    reg.Word(kTagNodeType, kNodeInitiator);
    if (!c.Exchange(kDevAttrReg, reg, response, result.error)) return result;
    if (!Attributes(response)) {
        result.error = "registration refused";
        return result;
    }

    Message names;
    names.Text(kTagName, initiatorName);
    names.Word(kTagNodeType, kNodeTarget);
    names.Tlv(kTagDelimiter);
    names.Tlv(kTagName);
    if (!c.Exchange(kDevAttrQry, names, response, result.error)) return result;
    const auto listed = Attributes(response);
    if (!listed) {
        result.error = "target query refused";
        return result;
    }
    // Names are copied out as strings because the loop below reuses response, which the entries of
    // listed point into.
    std::vector<std::string> targets;
    bool operating = false;
    for (const Attr& a : *listed) {
        // Only names after the delimiter are results; what comes before it belongs to the query's
        // key.
        if (a.tag == kTagDelimiter) operating = true;
        if (operating && a.tag == kTagName) targets.push_back(TextOf(a));
    }

    for (const std::string& target : targets) {
        Message q;
        q.Text(kTagName, initiatorName);
        q.Text(kTagName, target);
        q.Tlv(kTagDelimiter);
        for (std::uint32_t tag : {kTagEntityProtocol, kTagPortalAddress, kTagPortalPort, kTagName, kTagNodeType,
                                  kTagAlias, kTagPgAddress, kTagPgPort, kTagPgTag})
            q.Tlv(tag);
        if (!c.Exchange(kDevAttrQry, q, response, result.error)) return result;
        // Kept whatever status it carries; DecodeIsnsResponse turns an error status into nullopt.
        // If a later exchange fails, the responses so far stay in the result with ok false.
        result.responses.push_back(response);
    }
    result.ok = true;
    return result;
}

std::optional<IsnsTargetRecord> DecodeIsnsResponse(const std::vector<std::uint8_t>& message) {
    const auto attrs = Attributes(message);
    if (!attrs) return std::nullopt;
    IsnsTargetRecord record;
    // target starts true, so a message without a node type still counts as a target, while one
    // without a name after the delimiter is rejected.
    bool operating = false, target = true, named = false;
    std::optional<IsnsPortal> current;
    // Moves the portal being built into the record unless the same address, family and port are
    // there already. It runs at each address and once after the loop, because a port arrives after
    // its address and nothing marks the end of a portal.
    auto flush = [&] {
        if (!current) return;
        bool seen = false;
        for (const auto& p : record.portals)
            seen = seen || (p.ipv6 == current->ipv6 && p.port == current->port && p.address == current->address);
        if (!seen) record.portals.push_back(*current);
        current.reset();
    };
    for (const Attr& a : *attrs) {
        if (a.tag == kTagDelimiter) {
            operating = true;
            continue;
        }
        if (!operating) continue;
        switch (a.tag) {
            case kTagName:
                record.name = TextOf(a);
                named = true;
                break;
            case kTagAlias: record.alias = TextOf(a); break;
            case kTagNodeType:
                // A bit test: node type 3, target and initiator at once, passes, while 2 does not.
                if (a.length == 4) target = (hxm::LoadBe32(a.value, 0) & kNodeTarget) != 0;
                break;
            case kTagPortalAddress:
            case kTagPgAddress:
                flush();
                // An address of another length leaves current empty, so a port that follows it is
                // ignored.
                if (a.length == 16) {
                    IsnsPortal p;
                    static constexpr std::uint8_t kZero[10] = {};
                    // Both ::ffff:a.b.c.d and the older ::a.b.c.d form are stored as IPv4. The
                    // second needs a nonzero first IPv4 byte, so ::1 and :: stay IPv6.
                    const bool mapped = std::memcmp(a.value, kZero, 10) == 0 &&
                                        ((a.value[10] == 0xFF && a.value[11] == 0xFF) ||
                                         (a.value[10] == 0 && a.value[11] == 0 && a.value[12] != 0));
                    p.ipv6 = !mapped;
                    if (mapped) {
                        std::memcpy(p.address.data(), a.value + 12, 4);
                    } else {
                        std::memcpy(p.address.data(), a.value, 16);
                    }
                    current = p;
                }
                break;
            case kTagPortalPort:
            case kTagPgPort:
                // Keeps the low 16 bits: 0x00010CBC gives port 3260.
                if (current && a.length == 4) current->port = static_cast<std::uint16_t>(hxm::LoadBe32(a.value, 0));
                break;
            default: break;
        }
    }
    flush();
    if (!named || !target) return std::nullopt;
    return record;
}

}  // namespace hxsim::fw
