/*
 * Runs an iSCSI session for the firmware by driving libiscsi's asynchronous calls to completion
 * one at a time. An operation is queued with OnDone as callback and a Pending as its result, and
 * Pump then polls the socket until the callback has run or a deadline passes. Login hands out a
 * session only after both connect and login succeeded. Command sends SCSI commands through the
 * library, while Exchange writes a ready-made PDU straight to the same socket and keeps its own
 * sequence numbers. A transport failure in either sets broken_, after which both refuse further
 * work.
 */
#include "sim/firmware/iscsi_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

namespace hxsim::fw {
namespace {

using Clock = std::chrono::steady_clock;

// The fixed length of an iSCSI basic header segment.
constexpr std::size_t kBhsSize = 48;
// Bounds how long destroying a session can wait for the target's logout answer.
constexpr std::chrono::milliseconds kLogoutTimeout{2000};
constexpr std::uint8_t kOpNopIn = 0x20;

std::uint32_t Be32(const std::uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would
    // overflow into the sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void PutBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Limits a single poll to 100 ms, so the loops come round regularly to look at the deadline: 250
// ms left means waits of 100, 100 and about 50. A deadline already passed gives 0, a poll that
// does not wait.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 100));
}

// Services the context until *done or the deadline; false on a timeout or a
// failed connection. On a session that is logged in, what was just queued is
// written at once: a socket with room needs no poll to say so, and libiscsi
// keeps what does not fit for the next POLLOUT.
bool Pump(iscsi_context* context, const bool& done, Clock::time_point deadline, bool loggedIn = false) {
    if (loggedIn && (iscsi_which_events(context) & POLLOUT) != 0 && iscsi_service(context, POLLOUT) < 0) return false;
    // done is a reference to the flag in the caller's Pending, which OnDone sets from inside
    // iscsi_service; a copy would never change.
    while (!done) {
        if (Clock::now() >= deadline) return false;
        // Descriptor and events are asked for on each pass, as the library's needs change while it
        // works.
        pollfd p{iscsi_get_fd(context), static_cast<short>(iscsi_which_events(context)), 0};
        const int r = poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno != EINTR) return false;
        // Called even after a timeout or an interrupted poll, with no events, so the library still
        // gets its turn. revents is used only when poll reported something.
        if (iscsi_service(context, r > 0 ? p.revents : 0) < 0) return false;
    }
    return true;
}

struct Pending {
    bool done = false;
    // Starts as an error, so an operation that never completed cannot pass for a good one.
    int status = SCSI_STATUS_ERROR;
    void* data = nullptr;
};

// The library calls this from inside its own functions, on the thread that runs Pump, so the flag
// needs no locking.
void OnDone(iscsi_context*, int status, void* commandData, void* privateData) {
    auto* pending = static_cast<Pending*>(privateData);
    pending->status = status;
    pending->data = commandData;
    pending->done = true;
}

// Whole-buffer socket I/O with a deadline.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        pollfd p{fd, POLLOUT, 0};
        const int r = poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno != EINTR) return false;
        // Covers both a timeout and an interrupting signal; neither ends the transfer before the
        // deadline.
        if (r <= 0) {
            if (Clock::now() >= deadline) return false;
            continue;
        }
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that would end the process.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        // send may take only part: of 100 bytes with 60 taken, the next pass offers the remaining
        // 40.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
// The reading counterpart of WriteAll. It succeeds only when the whole size has arrived; a size of
// 0 succeeds at once.
bool ReadAll(int fd, std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) {
            if (Clock::now() >= deadline) return false;
            continue;
        }
        const ssize_t n = recv(fd, data, size, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // A return of 0 means the peer closed the connection, which is a failure here even if some
        // bytes came in before.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ChapCredentials::~ChapCredentials() {
    // Not optimised away: the string's bytes are written through a volatile
    // pointer before they are freed.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

// The brackets keep the colons of an IPv6 address apart from the one before the port: fe80::1
// gives [fe80::1]:3260.
std::string Endpoint::Portal() const {
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::unique_ptr<IscsiSession> IscsiSession::Login(const Endpoint& endpoint, Kind kind, const std::string& initiatorName,
                                                  const std::string& targetName, const ChapCredentials* chap,
                                                  std::chrono::milliseconds timeout, std::string& error,
                                                  LoginFailure* failure) {
    LoginFailure ignored;
    LoginFailure& why = failure != nullptr ? *failure : ignored;
    // Set ahead of each phase, so an early return already carries the reason that belongs to it.
    why = LoginFailure::Unreachable;
    iscsi_context* context = iscsi_create_context(initiatorName.c_str());
    if (context == nullptr) {
        error = "cannot create an iSCSI context";
        return nullptr;
    }
    // From here the session owns the context, so each early return below destroys it as well.
    std::unique_ptr<IscsiSession> session(new IscsiSession(context, kind));
    // A lost connection must show up as an error; the library would otherwise connect and log in
    // again by itself.
    iscsi_set_noautoreconnect(context, 1);
    // Exchange neither adds nor expects a header digest, so none may be negotiated.
    iscsi_set_header_digest(context, ISCSI_HEADER_DIGEST_NONE);
    iscsi_set_session_type(context, kind == Kind::Discovery ? ISCSI_SESSION_DISCOVERY : ISCSI_SESSION_NORMAL);
    if (kind == Kind::Normal) iscsi_set_targetname(context, targetName.c_str());
    if (chap != nullptr && iscsi_set_initiator_username_pwd(context, chap->name.c_str(), chap->secret.c_str()) != 0) {
        error = "the CHAP credentials were not taken";
        return nullptr;
    }
    // One deadline for connect and login together: with a timeout of 5 s, a connect that takes 3 s
    // leaves 2 s for the login.
    const auto deadline = Clock::now() + timeout;

    Pending connect;
    const std::string portal = endpoint.Portal();
    if (iscsi_connect_async(context, portal.c_str(), OnDone, &connect) != 0 || !Pump(context, connect.done, deadline) ||
        connect.status != SCSI_STATUS_GOOD) {
        error = "connect to " + portal + " failed: " + (connect.done ? iscsi_get_error(context) : "timed out");
        return nullptr;
    }
    why = LoginFailure::Refused;
    Pending login;
    if (iscsi_login_async(context, OnDone, &login) != 0 || !Pump(context, login.done, deadline) ||
        login.status != SCSI_STATUS_GOOD) {
        error = "login to " + portal + " failed: " + (login.done ? iscsi_get_error(context) : "timed out");
        // Makes the destructor skip the logout and go straight to closing the connection.
        session->broken_ = true;
        return nullptr;
    }
    why = LoginFailure::None;
    return session;
}

IscsiSession::~IscsiSession() {
    // Command has already destroyed the context if one of its commands got no answer.
    if (context_ == nullptr) return;
    // The logout is a courtesy whose outcome is ignored. A broken session skips it rather than
    // wait for a target that may not answer.
    if (!broken_ && iscsi_is_logged_in(context_)) {
        Pending logout;
        if (iscsi_logout_async(context_, OnDone, &logout) == 0) Pump(context_, logout.done, Clock::now() + kLogoutTimeout);
    }
    iscsi_destroy_context(context_);  // closes the connection; cancels what is left
}

// delivered tells the two kinds of failure apart: false means no SCSI status was obtained and
// error says why, true means the target answered, possibly with a check condition and sense data.
ScsiOutcome IscsiSession::Command(std::uint32_t lun, std::span<const std::uint8_t> cdb, int direction,
                                  std::span<const std::uint8_t> dataOut, std::uint32_t dataInLength,
                                  std::chrono::milliseconds timeout) {
    ScsiOutcome out;
    if (broken_) {
        out.error = "the session has failed";
        return out;
    }
    std::vector<std::uint8_t> block(cdb.begin(), cdb.end());
    // Direction 2 writes and 1 reads; a read of 0 bytes is sent as a command without data.
    const int xfer = direction == 2 ? SCSI_XFER_WRITE : (direction == 1 && dataInLength > 0 ? SCSI_XFER_READ : SCSI_XFER_NONE);
    const int expected = direction == 2 ? static_cast<int>(dataOut.size()) : static_cast<int>(dataInLength);
    scsi_task* task = scsi_create_task(static_cast<int>(block.size()), block.data(), xfer, xfer == SCSI_XFER_NONE ? 0 : expected);
    if (task == nullptr) {
        out.error = "cannot create a SCSI task";
        return out;
    }
    // A copy because iscsi_data takes a non-const pointer. It lives to the end of this method and
    // so outlasts the sending.
    std::vector<std::uint8_t> outCopy(dataOut.begin(), dataOut.end());
    iscsi_data data{outCopy.size(), outCopy.data()};
    Pending pending;
    if (iscsi_scsi_command_async(context_, static_cast<int>(lun), task, OnDone, xfer == SCSI_XFER_WRITE ? &data : nullptr,
                                 &pending) != 0) {
        // The command was not queued, so the task is still ours to free.
        scsi_free_scsi_task(task);
        out.error = std::string("command not sent: ") + iscsi_get_error(context_);
        broken_ = true;
        return out;
    }
    if (!Pump(context_, pending.done, Clock::now() + timeout, true)) {
        // The task belongs to the context until it completes; tearing the
        // session down cancels it.
        broken_ = true;
        out.error = pending.done ? std::string(iscsi_get_error(context_)) : "no answer in time";
        // Done here, while pending and outCopy still exist, because cancelling the command can
        // call OnDone. The error text is fetched before this, as it belongs to the context.
        iscsi_destroy_context(context_);
        context_ = nullptr;
        return out;
    }
    // These statuses come from the library and not from the target, and do not fit the status byte
    // filled below.
    if (pending.status == SCSI_STATUS_CANCELLED || pending.status == SCSI_STATUS_ERROR ||
        pending.status == SCSI_STATUS_TIMEOUT) {
        out.error = iscsi_get_error(context_);
        broken_ = true;
        scsi_free_scsi_task(task);
        return out;
    }
    out.delivered = true;
    out.status = static_cast<std::uint8_t>(task->status);
    if (task->status == SCSI_STATUS_CHECK_CONDITION) {
        // The data segment of the response: a 2-byte sense length, the sense.
        if (task->datain.size >= 2 && task->datain.data != nullptr) {
            // The stated length is capped by what arrived: a prefix of 252 in a 20-byte segment
            // yields 18 bytes of sense.
            const std::size_t n = std::min<std::size_t>((std::size_t{task->datain.data[0]} << 8) | task->datain.data[1],
                                                        static_cast<std::size_t>(task->datain.size) - 2);
            out.sense.assign(task->datain.data + 2, task->datain.data + 2 + n);
        }
    } else if (task->datain.size > 0 && task->datain.data != nullptr) {
        // Never returns more than was asked for: 512 bytes received for a 256-byte read are cut to
        // 256.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(task->datain.size), dataInLength);
        out.dataIn.assign(task->datain.data, task->datain.data + n);
    }
    // Only after the copies above, since the received data belongs to the task.
    scsi_free_scsi_task(task);
    return out;
}

bool IscsiSession::Exchange(std::span<const std::uint8_t> pdu, std::vector<std::uint8_t>& response, std::size_t maxData,
                            std::chrono::milliseconds timeout, std::string& error) {
    if (broken_ || context_ == nullptr || pdu.size() < kBhsSize) {
        error = broken_ ? "the session has failed" : "the PDU is shorter than its header";
        return false;
    }
    std::vector<std::uint8_t> request(pdu.begin(), pdu.end());
    // Bytes 24 to 27 are CmdSN and 28 to 31 ExpStatSN, which acknowledges the last status seen.
    // Whatever the caller put there is replaced, in the copy only.
    PutBe32(request.data() + 24, cmdSn_);
    PutBe32(request.data() + 28, statSn_ + 1);
    // The data segment is padded to a multiple of four bytes on the wire.
    request.resize(kBhsSize + ((request.size() - kBhsSize + 3) & ~std::size_t{3}), 0);
    const int fd = iscsi_get_fd(context_);
    const auto deadline = Clock::now() + timeout;
    // After a partial transfer the position in the byte stream is unknown, so a failure here or in
    // the reads below ends the use of the session.
    if (!WriteAll(fd, request.data(), request.size(), deadline)) {
        broken_ = true;
        error = "the request could not be sent";
        return false;
    }
    for (;;) {
        std::uint8_t bhs[kBhsSize];
        if (!ReadAll(fd, bhs, kBhsSize, deadline)) {
            broken_ = true;
            error = "no answer from the target in time";
            return false;
        }
        // The additional header length counts 4-byte words, whereas the data length is a 24-bit
        // byte count: 00 02 04 means 516 bytes.
        const std::size_t ahs = std::size_t{bhs[4]} * 4;
        const std::size_t dataLength = (std::size_t{bhs[5]} << 16) | (std::size_t{bhs[6]} << 8) | bhs[7];
        // Tested before the buffer is allocated, as 24 bits allow almost 16 MB. The unread data
        // left on the socket is why the session counts as broken.
        if (dataLength > maxData) {
            broken_ = true;
            error = "the answer is larger than the firmware takes";
            return false;
        }
        // The padding has to be read too, or the next header would start at the wrong byte: 13
        // data bytes occupy 16.
        std::vector<std::uint8_t> rest(ahs + ((dataLength + 3) & ~std::size_t{3}));
        if (!ReadAll(fd, rest.data(), rest.size(), deadline)) {
            broken_ = true;
            error = "the answer ended early";
            return false;
        }
        statSn_ = Be32(bhs + 24);
        // The answer's ExpCmdSN is the number the target expects next, so it becomes the CmdSN of
        // the next request.
        cmdSn_ = Be32(bhs + 28);
        if ((bhs[0] & 0x3F) == kOpNopIn) continue;  // no answer is owed to an unsolicited NOP-In here
        // The caller gets the header and the unpadded data; additional header segments are
        // dropped, though the header's length bytes stay as received.
        response.assign(bhs, bhs + kBhsSize);
        response.insert(response.end(), rest.begin() + static_cast<std::ptrdiff_t>(ahs),
                        rest.begin() + static_cast<std::ptrdiff_t>(ahs + dataLength));
        return true;
    }
}

}  // namespace hxsim::fw
