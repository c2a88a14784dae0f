// The counters a simulated adapter port keeps, moved by what really happens
// on the port: link frames of pings and loopback tests, and the iSCSI PDUs,
// bytes, SCSI commands, logins, logouts and errors of its sessions. Whatever
// carries traffic for the port calls the counting functions; the firmware
// answers the statistics requests from the same counters, in the record form
// of the port's model. Thread-safe.
//
// General record (64 bytes, little-endian u64): 0 frames sent, 1 frames
// received, 2 bytes sent, 3 bytes received, 4 send errors, 5 receive errors,
// 6 link failures. Every iSCSI PDU also counts as a frame.
//
// iSCSI counters (big-endian slots of the firmware records). In the 0x6110
// record and the extended record slot i holds counter i; in the statistics
// passthru record (0x6122 and later) counter i lies in the slot that the
// library reads for its counter i (0 and 1 in 0 and 1, 2 in 15, 3 in 16,
// 4 in 25, 5 in 26, 6-11 in 31-36):
//   0 PDUs sent, 1 PDUs received, 2 bytes sent, 3 bytes received,
//   4 SCSI commands, 5 SCSI commands that failed, 6 logins, 7 failed logins,
//   8 logouts, 9 session errors, 10 data bytes read, 11 data bytes written.
// The extended record carries the number of sessions now active as the
// 32-bit field at 688.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace hxsim::fw {

namespace stats {
enum General : unsigned { kFramesSent, kFramesReceived, kBytesSent, kBytesReceived, kSendErrors, kReceiveErrors,
                          kLinkFailures, kGeneralCount };
enum Iscsi : unsigned { kPdusSent, kPdusReceived, kPduBytesSent, kPduBytesReceived, kScsiCommands, kScsiErrors,
                        kLogins, kLoginFailures, kLogouts, kSessionErrors, kDataBytesRead, kDataBytesWritten,
                        kIscsiCount };
inline constexpr std::size_t kGeneralRecordSize = 64;
inline constexpr std::size_t kIscsiRecordSize = 288;
inline constexpr std::size_t kExtendedRecordSize = 4096;
inline constexpr std::size_t kExtendedActiveSessions = 688;
inline constexpr std::size_t kPassthru6122Size = 936;
inline constexpr std::size_t kPassthruOtherSize = 1048;
}  // namespace stats

class PortStatistics {
public:
    // Link frames (pings, loopback tests).
    void FrameSent(std::uint64_t bytes);
    void FrameReceived(std::uint64_t bytes);
    void SendError();
    void ReceiveError();
    void LinkFailure();
    // iSCSI traffic of the sessions: one PDU with all its bytes.
    void PduSent(std::uint64_t bytes);
    void PduReceived(std::uint64_t bytes);
    // One SCSI command ended: failed (not GOOD, or not delivered), and the
    // data it read from and wrote to the target.
    void ScsiCommand(bool failed, std::uint64_t bytesRead, std::uint64_t bytesWritten);
    void Login(bool succeeded);
    void Logout();
    void SessionError();
    // An active session failed: a session error, and it is active no more.
    void SessionBroken();

    void ResetGeneral();
    void ResetIscsi();

    std::uint64_t General(unsigned counter) const;
    std::uint64_t Iscsi(unsigned counter) const;
    std::uint32_t ActiveSessions() const;

    // The firmware records.
    std::vector<std::uint8_t> GeneralRecord() const;
    std::vector<std::uint8_t> IscsiRecord() const;
    std::vector<std::uint8_t> ExtendedRecord() const;
    std::vector<std::uint8_t> PassthruRecord(std::size_t size) const;

private:
    mutable std::mutex lock_;
    std::array<std::uint64_t, stats::kGeneralCount> general_{};
    std::array<std::uint64_t, stats::kIscsiCount> iscsi_{};
    std::uint32_t active_ = 0;
};

}  // namespace hxsim::fw
