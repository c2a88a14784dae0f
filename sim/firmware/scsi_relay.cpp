/*
 * Carries a SCSI command from a driver request over the session of the addressed target entry and
 * turns the outcome into the driver's reply. The record is checked first, then the session is
 * looked up, the command is sent, and sent again after a session's unit attention. The reply
 * starts as a copy of the request header, with sense and data-in put into it. A command that is
 * not delivered ends the session and changes the entry's state.
 */
#include "sim/firmware/scsi_relay.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"
#include "sim/firmware/adapter_extension.h"
#include "sim/firmware/port_statistics.h"

namespace hxsim::fw {
namespace {

constexpr std::size_t kDirectionAt = 16;
constexpr std::size_t kCdbLengthAt = 17;
constexpr std::size_t kCdbAt = 18;
constexpr std::size_t kSenseAt = 50;
constexpr std::size_t kSenseSize = 256;
constexpr std::uint8_t kScsiGood = 0;
constexpr std::uint8_t kScsiCheckCondition = 0x02;
constexpr std::uint8_t kSenseUnitAttention = 0x06;
constexpr std::uint8_t kAscPowerOnOrReset = 0x29;

// The unit attention a target reports once on a new session (power on,
// reset or a new I_T nexus); the adapter answers it itself and repeats the
// command, as initiators do after a login.
bool IsSessionUnitAttention(const ScsiOutcome& o) {
    // Byte 12 is read, hence the minimum of 13. The mask drops the top bit of the response code,
    // so 0xF0 counts as 0x70; 0x70 and 0x71 are the fixed sense format, in which the key is the
    // low half of byte 2.
    return o.delivered && o.status == kScsiCheckCondition && o.sense.size() >= 13 && (o.sense[0] & 0x7F) >= 0x70 &&
           (o.sense[0] & 0x7F) <= 0x71 && (o.sense[2] & 0x0F) == kSenseUnitAttention && o.sense[12] == kAscPowerOnOrReset;
}

}  // namespace

void RelayScsiCommand(const Request& request, DdbTable& table, TargetLogins& logins, Reply& reply) {
    const auto& in = request.data;
    // The test of the response capacity also keeps the subtraction for dataInRoom from going below
    // 0.
    if (in.size() < kScsiRecordSize || request.responseCapacity < kScsiRecordSize)
        return RefuseRequest(reply, drv::kInvalidParameter);
    const std::uint16_t bus = hxm::LoadLe16(in.data(), 0);
    const std::uint16_t target = hxm::LoadLe16(in.data(), 2);
    const std::uint16_t lun = hxm::LoadLe16(in.data(), 4);
    const std::uint8_t direction = in[kDirectionAt];
    const std::uint8_t cdbLength = in[kCdbLengthAt];
    if (cdbLength == 0 || cdbLength > 16 || (direction != 1 && direction != 2))
        return RefuseRequest(reply, drv::kInvalidParameter);
    const auto dataOut = in.subspan(kScsiRecordSize);
    if (direction == 2 && dataOut.empty()) return RefuseRequest(reply, drv::kInvalidParameter);

    IscsiSession* session = bus == 0 && table.Contains(target) ? logins.Find(target) : nullptr;
    // A discovery session carries no SCSI commands, so it is answered like a missing one.
    if (session == nullptr || session->kind() != IscsiSession::Kind::Normal)
        return RefuseRequest(reply, kDriverDeviceNotFound);

    // A capacity of 818 bytes leaves room for 512 bytes of data-in after the 306-byte record.
    const std::uint32_t dataInRoom = request.responseCapacity - static_cast<std::uint32_t>(kScsiRecordSize);
    // Every command that goes to the target counts in the port's counters.
    auto send = [&] {
        ScsiOutcome o = session->Command(lun, in.subspan(kCdbAt, cdbLength), direction,
                                         direction == 2 ? dataOut : std::span<const std::uint8_t>{},
                                         direction == 1 ? dataInRoom : 0, logins.settings().commandTimeout);
        // Data-out counts in full once the command was delivered, whatever its status, and as 0
        // when it was not.
        if (PortStatistics* counters = logins.statistics())
            counters->ScsiCommand(!o.delivered || o.status != kScsiGood, o.dataIn.size(),
                                  o.delivered && direction == 2 ? dataOut.size() : 0);
        return o;
    };
    ScsiOutcome outcome = send();
    // The repeat happens once, and its outcome stands even if it is another unit attention. Both
    // sends are counted, so a repeated command that ends GOOD shows as two commands and one error.
    if (IsSessionUnitAttention(outcome)) outcome = send();
    if (!outcome.delivered) {
        // Broken removes the session from the table of logins, so the session pointer must not be
        // used after this.
        logins.Broken(target);
        table.SetState(target, ddb::kStateLoginFailed);
        return RefuseRequest(reply, kDriverDeviceOffline);
    }

    reply.data.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(kScsiRecordSize));
    // The copied header still holds whatever the caller had in the sense area; without the fill it
    // would look like sense from the target.
    std::fill(reply.data.begin() + kSenseAt, reply.data.begin() + kSenseAt + kSenseSize, 0);
    std::copy_n(outcome.sense.begin(), std::min(outcome.sense.size(), kSenseSize), reply.data.begin() + kSenseAt);
    const std::size_t dataIn = std::min<std::size_t>(outcome.dataIn.size(), dataInRoom);
    reply.data.insert(reply.data.end(), outcome.dataIn.begin(), outcome.dataIn.begin() + static_cast<std::ptrdiff_t>(dataIn));
    if (outcome.status == kScsiGood) {
        reply.status = drv::kSuccess;
    } else {
        reply.status = drv::kScsiStatus;
        // The sense and any data-in already in the reply are kept for a status other than GOOD.
        reply.detailStatus = outcome.status;
    }
}

}  // namespace hxsim::fw
