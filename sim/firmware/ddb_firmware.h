// The firmware's side of the target database and of session logout.
//
// The RAM table (ddb_table.h) is adapter memory: at every start and adapter
// reset it is built from the valid entries of the flash table, as the
// firmware does at boot.
// The flash table is kept where the library writes it: on first-series
// adapters the "DDB flash" data area (type 0x8A); on later series this port's
// half of the target-entry flash region (code 0x6A), which both the raw flash
// requests (type 0x8E) and the relative ones (type 0x8A, offset = target ID x
// 512 from this port's first entry) reach.
//
// Requests:
//   mailbox 0x64  read RAM entry register 1: reply registers 2 valid count,
//                 3 next valid entry, 4 State; the entry (464 bytes) at 64
//   mailbox 0x63  write RAM entry register 1 from the 464 bytes at 64
//   mailbox 0x6B  default entry, IPv6 when register 1 is 1 (model 0x6132 or
//                 later)
//   mailbox 0x31  free entry register 1: 0x4000, or 0x4005 while its session
//                 goes on
//   mailbox 0x56  logout of entry register 1; register 3 = 0 forced (0x1000,
//                 or 0x4005 while the session goes on), 4 watched (0x1000)
//   INT_CC_LOGOUT_ISCSI  the driver's logout of entry Instance
//   EXT_CC_SET_DATA 3    the driver's entry record (516 bytes) for entry
//                        Instance: accepted and echoed; it ends no session
//   EXT_CC_SEND_SCSI_PASSTHRU  a SCSI command over an entry's session
//                        (scsi_relay.h)
//   data type 0x8D       the iSCSI passthru of a discovery session
//                        (text_relay.h)
// An entry stored active logs in for real (target_logins.h); its State says
// how that went. A logout, freeing the entry or an adapter reset closes the
// session.
// A mailbox command for a target ID outside the table completes with 0x4005
// and failure code 2. The device fault action "mailbox-fail" (args "mailbox",
// "completion", "code") applies to these commands as to the adapter's own;
// sessions that resist are made with "session-hold" (session_control.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/firmware/adapter_extension.h"
#include "sim/firmware/ddb_flash_table.h"
#include "sim/firmware/ddb_table.h"
#include "sim/firmware/event_queue.h"
#include "sim/firmware/passthru_record.h"
#include "sim/firmware/session_control.h"
#include "sim/firmware/target_logins.h"
#include "sim/firmware/text_relay.h"

namespace hxsim::fw {

namespace mbx {
inline constexpr std::uint32_t kFreeDdb = 0x31;
inline constexpr std::uint32_t kLogout = 0x56;
inline constexpr std::uint32_t kSetDdb = 0x63;
inline constexpr std::uint32_t kGetDdb = 0x64;
inline constexpr std::uint32_t kGetDefaultDdb = 0x6B;
inline constexpr std::uint32_t kAccepted = 0x1000;
inline constexpr std::uint32_t kFailSessionActive = 0x0005;
}  // namespace mbx

inline constexpr std::size_t kDrvDdbRecordSize = 516;

class DdbFirmware : public AdapterExtension {
public:
    explicit DdbFirmware(const AdapterParts& parts);
    bool Handle(const Request& request, Reply& reply) override;
    // The running table is built again from flash and every session starts
    // over; a mailbox reply of ours is forgotten.
    void Reset() override;

    const DdbTable& table() const { return table_; }

    // The adapter's iSCSI name: the running initialize-firmware block's.
    std::string InitiatorName() const;

private:
    bool MailboxSet(const Request& request, const PassthruRecord& record, Reply& reply);
    bool MailboxGet(const Request& request, const PassthruRecord& record, Reply& reply);
    std::vector<std::uint8_t> Run(const Request& request, std::uint32_t command, const std::uint32_t (&in)[8],
                                  std::span<const std::uint8_t> data);
    void FlashEntries(const Request& request, const PassthruRecord& record, bool set, Reply& reply);
    // Flash address of this port's flash entry 0, or nullopt when the flash
    // has no target-entry region large enough.
    std::optional<std::uint32_t> FlashTableAddress() const;
    std::vector<std::uint8_t> FlashTable() const;
    // Every entry of the running table logs in as at a start.
    void LoginAll();
    // The session of tid ended (its entry is free now).
    void Released(std::uint32_t tid) { logins_.Close(tid, kLogoutByRequest); }

    const AdapterConfig& config_;
    DataAreas& areas_;
    FlashArray* flash_;
    FaultInjector* faults_;
    std::uint32_t modelCode_;
    DdbLimits limits_;
    DdbTable table_;
    SessionControl sessions_;
    TargetLogins logins_;
    TextRelay text_;
    // The reply of the last mailbox command when it was one of ours.
    std::optional<std::vector<std::uint8_t>> reply_;
};

}  // namespace hxsim::fw
