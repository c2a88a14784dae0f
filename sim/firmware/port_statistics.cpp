/*
 * Keeps two arrays of counters and the number of active sessions behind one mutex, and copies them
 * into the firmware's record forms. The counting functions move related counters under a single
 * lock, so a record never shows half of an event. The mutex is not recursive, so a method that
 * holds it must not call another public method of the class.
 */
#include "sim/firmware/port_statistics.h"

#include "ground/le.h"

namespace hxsim::fw {
namespace {

// Indexed by iSCSI counter, giving its slot in the passthru record: counter 2 goes to slot 15,
// which is byte 120.
constexpr unsigned kPassthruSlot[stats::kIscsiCount] = {0, 1, 15, 16, 25, 26, 31, 32, 33, 34, 35, 36};

// Writes the high word first, so the eight bytes together form one big-endian number.
void PutBe64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
    hxm::StoreBe32(out.data(), at, static_cast<std::uint32_t>(v >> 32));
    hxm::StoreBe32(out.data(), at + 4, static_cast<std::uint32_t>(v));
}

}  // namespace

void PortStatistics::FrameSent(std::uint64_t bytes) {
    std::lock_guard guard(lock_);
    ++general_[stats::kFramesSent];
    general_[stats::kBytesSent] += bytes;
}

void PortStatistics::FrameReceived(std::uint64_t bytes) {
    std::lock_guard guard(lock_);
    ++general_[stats::kFramesReceived];
    general_[stats::kBytesReceived] += bytes;
}

void PortStatistics::SendError() {
    std::lock_guard guard(lock_);
    ++general_[stats::kSendErrors];
}

void PortStatistics::ReceiveError() {
    std::lock_guard guard(lock_);
    ++general_[stats::kReceiveErrors];
}

void PortStatistics::LinkFailure() {
    std::lock_guard guard(lock_);
    ++general_[stats::kLinkFailures];
}

void PortStatistics::PduSent(std::uint64_t bytes) {
    std::lock_guard guard(lock_);
    ++iscsi_[stats::kPdusSent];
    iscsi_[stats::kPduBytesSent] += bytes;
    // The frame counters move here too, so a caller that reports a PDU must not also call
    // FrameSent for it.
    ++general_[stats::kFramesSent];
    general_[stats::kBytesSent] += bytes;
}

void PortStatistics::PduReceived(std::uint64_t bytes) {
    std::lock_guard guard(lock_);
    ++iscsi_[stats::kPdusReceived];
    iscsi_[stats::kPduBytesReceived] += bytes;
    ++general_[stats::kFramesReceived];
    general_[stats::kBytesReceived] += bytes;
}

void PortStatistics::ScsiCommand(bool failed, std::uint64_t bytesRead, std::uint64_t bytesWritten) {
    std::lock_guard guard(lock_);
    ++iscsi_[stats::kScsiCommands];
    // A failed command is counted in both places, so the errors are a part of the commands and not
    // an addition to them.
    if (failed) ++iscsi_[stats::kScsiErrors];
    iscsi_[stats::kDataBytesRead] += bytesRead;
    iscsi_[stats::kDataBytesWritten] += bytesWritten;
}

void PortStatistics::Login(bool succeeded) {
    std::lock_guard guard(lock_);
    if (succeeded) {
        ++iscsi_[stats::kLogins];
        ++active_;
    } else {
        ++iscsi_[stats::kLoginFailures];
    }
}

void PortStatistics::Logout() {
    std::lock_guard guard(lock_);
    ++iscsi_[stats::kLogouts];
    // The count is unsigned, and a logout at 0 would otherwise wrap it to 4294967295.
    if (active_ > 0) --active_;
}

void PortStatistics::SessionError() {
    std::lock_guard guard(lock_);
    ++iscsi_[stats::kSessionErrors];
}

void PortStatistics::SessionBroken() {
    std::lock_guard guard(lock_);
    ++iscsi_[stats::kSessionErrors];
    // A broken session leaves the active count without counting as a logout.
    if (active_ > 0) --active_;
}

void PortStatistics::ResetGeneral() {
    std::lock_guard guard(lock_);
    general_.fill(0);
}

void PortStatistics::ResetIscsi() {
    std::lock_guard guard(lock_);
    // active_ stays as it is: it tells how many sessions are open now, and their later logouts
    // still have to be subtracted from it.
    iscsi_.fill(0);
}

std::uint64_t PortStatistics::General(unsigned counter) const {
    std::lock_guard guard(lock_);
    return counter < general_.size() ? general_[counter] : 0;
}

std::uint64_t PortStatistics::Iscsi(unsigned counter) const {
    std::lock_guard guard(lock_);
    return counter < iscsi_.size() ? iscsi_[counter] : 0;
}

std::uint32_t PortStatistics::ActiveSessions() const {
    std::lock_guard guard(lock_);
    return active_;
}

std::vector<std::uint8_t> PortStatistics::GeneralRecord() const {
    std::lock_guard guard(lock_);
    std::vector<std::uint8_t> out(stats::kGeneralRecordSize, 0);
    // Seven counters fill bytes 0 to 55; the last eight bytes of the record stay 0.
    for (unsigned i = 0; i < general_.size(); ++i) hxm::StoreLe64(out.data(), 8 * i, general_[i]);
    return out;
}

std::vector<std::uint8_t> PortStatistics::IscsiRecord() const {
    std::lock_guard guard(lock_);
    std::vector<std::uint8_t> out(stats::kIscsiRecordSize, 0);
    for (unsigned i = 0; i < iscsi_.size(); ++i) PutBe64(out, 8 * i, iscsi_[i]);
    return out;
}

std::vector<std::uint8_t> PortStatistics::ExtendedRecord() const {
    std::lock_guard guard(lock_);
    std::vector<std::uint8_t> out(stats::kExtendedRecordSize, 0);
    for (unsigned i = 0; i < iscsi_.size(); ++i) PutBe64(out, 8 * i, iscsi_[i]);
    // The twelve counters end at byte 96, so this field does not overlap them.
    hxm::StoreBe32(out.data(), stats::kExtendedActiveSessions, active_);
    return out;
}

std::vector<std::uint8_t> PortStatistics::PassthruRecord(std::size_t size) const {
    std::lock_guard guard(lock_);
    std::vector<std::uint8_t> out(size, 0);
    // A slot that would not fit whole is left out. With size 130, counter 2 (bytes 120 to 127) is
    // written and counter 3 (bytes 128 to 135) is not.
    for (unsigned i = 0; i < iscsi_.size(); ++i)
        if (8 * kPassthruSlot[i] + 8 <= size) PutBe64(out, 8 * kPassthruSlot[i], iscsi_[i]);
    return out;
}

}  // namespace hxsim::fw
