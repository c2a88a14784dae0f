// The driver's SCSI passthrough (EXT_CC_SEND_SCSI_PASSTHRU) on a simulated
// adapter: the record names Bus 0, Target = a target entry's ID, LUN = the
// LUN number; the command goes over that entry's session and the target's
// status, sense data and data-in come back as the driver returns them.
//
// Record (the request and the response): Bus u16 at 0, Target u16 at 2, LUN
// u16 at 4, Direction at 16 (1 in or none, 2 out), CDBLength at 17, CDB at 18
// (16 bytes), sense at 50 (256 bytes), data from 306 (data-out in the
// request, data-in in the response).
//
// Answers:
//   GOOD                      Status 0, the record with the data-in
//   any other SCSI status     Status 15, DetailStatus = the SCSI status, the
//                             record with the sense bytes (CHECK CONDITION)
//   no logged-in session for Bus/Target (another bus, a free, disabled,
//                             failed or discovery entry)  Status 9
//   record shorter than 306 bytes, CDBLength 0 or above 16, data-out
//                             missing, Direction not 1 or 2  Status 6
//   the target did not answer in time or the connection failed  Status 22;
//                             the session is closed and the entry reads
//                             State 6
// A unit attention for power on or reset (ASC 0x29), which a target reports
// once for each LUN of a new session, is answered by the adapter: the command
// is sent once more. RespLen is the whole record: 306 bytes and the data-in (cut to what the
// caller offered).
#pragma once

#include "sim/driver/device.h"
#include "sim/firmware/ddb_table.h"
#include "sim/firmware/target_logins.h"

namespace hxsim::fw {

inline constexpr std::size_t kScsiRecordSize = 306;
inline constexpr std::uint32_t kDriverDeviceNotFound = 9;
inline constexpr std::uint32_t kDriverDeviceOffline = 22;

void RelayScsiCommand(const Request& request, DdbTable& table, TargetLogins& logins, Reply& reply);

}  // namespace hxsim::fw
