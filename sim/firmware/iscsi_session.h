// One iSCSI session of a simulated adapter to a real target, made with
// libiscsi: login (normal or discovery), SCSI commands with their status,
// sense and data-in, and the raw PDU exchange of a discovery session (the
// firmware relays the library's Text requests as they are). Every wait has a
// deadline; nothing blocks longer than the time it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct iscsi_context;

namespace hxsim::fw {

// A TCP endpoint on the loopback network: "127.0.0.1" / "::1" and a port.
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    bool ipv6 = false;
    std::string Portal() const;  // "127.0.0.1:3260" or "[::1]:3260"
};

struct ScsiOutcome {
    bool delivered = false;   // the target answered; else `error` says why
    std::uint8_t status = 0;  // SCSI status byte
    std::vector<std::uint8_t> dataIn;
    std::vector<std::uint8_t> sense;
    std::string error;
};

// The initiator's CHAP name and secret for a login the target
// authenticates. The secret is wiped when the credentials go; neither is
// ever part of a message.
struct ChapCredentials {
    std::string name;
    std::string secret;
    ChapCredentials() = default;
    ChapCredentials(const ChapCredentials&) = delete;
    ChapCredentials& operator=(const ChapCredentials&) = delete;
    ~ChapCredentials();
};

// Why a login failed: no connection to the portal (refused, timed out), or
// the target did not log the initiator in (a login reject, no login answer
// in time).
enum class LoginFailure { None, Unreachable, Refused };

class IscsiSession {
public:
    enum class Kind { Normal, Discovery };

    // Connects and logs in, with CHAP when chap is given; nullptr with a
    // message when that failed or did not finish within the timeout
    // (failure, when given, says which step). targetName is not used for
    // discovery.
    static std::unique_ptr<IscsiSession> Login(const Endpoint& endpoint, Kind kind, const std::string& initiatorName,
                                               const std::string& targetName, const ChapCredentials* chap,
                                               std::chrono::milliseconds timeout, std::string& error,
                                               LoginFailure* failure = nullptr);
    ~IscsiSession();  // a logout (bounded), then the connection is closed
    IscsiSession(const IscsiSession&) = delete;
    IscsiSession& operator=(const IscsiSession&) = delete;

    Kind kind() const { return kind_; }
    bool broken() const { return broken_; }

    // direction: 0 none, 1 data-in of at most dataInLength bytes, 2 data-out.
    ScsiOutcome Command(std::uint32_t lun, std::span<const std::uint8_t> cdb, int direction,
                        std::span<const std::uint8_t> dataOut, std::uint32_t dataInLength,
                        std::chrono::milliseconds timeout);

    // Discovery sessions: sends one PDU (48-byte header and data) with the
    // session's sequence numbers filled in and returns the next PDU the
    // target sends: its header and exactly DataSegmentLength bytes of data.
    // maxData bounds the data accepted.
    bool Exchange(std::span<const std::uint8_t> pdu, std::vector<std::uint8_t>& response, std::size_t maxData,
                  std::chrono::milliseconds timeout, std::string& error);

private:
    IscsiSession(iscsi_context* context, Kind kind) : context_(context), kind_(kind) {}

    iscsi_context* context_;
    Kind kind_;
    bool broken_ = false;
    std::uint32_t cmdSn_ = 0;   // next CmdSN the target expects
    std::uint32_t statSn_ = 0;  // last StatSN seen
};

}  // namespace hxsim::fw
