// Session logout. The forced form sends one mailbox logout; the watched form
// asks the driver to log out and then watches the entry's State, escalating
// through a driver entry update, mailbox logouts and freeing the entry, with
// a pause per pass, until the firmware releases it or the passes run out.
#include "config/logout.h"

#include <cstring>

#include "config/ddb_ram.h"
#include "config/ifcb_records.h"
#include "firmware/mailbox.h"
#include "firmware/scratch_buffer.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "transport/transport.h"

namespace hxm {
namespace {

// For HX_MBX_LOGOUT one of these two goes into mailbox register 3; the driver option travels in
// the ioctl data instead.
constexpr HX_UINT32 kMailboxLogoutForced = 0;
constexpr HX_UINT32 kMailboxLogoutWatched = 4;
constexpr HX_UINT32 kDriverLogoutOption = 4;

// DRV_DDB_RECORD places.
constexpr std::size_t kDrvOptions = 0x000;
constexpr std::size_t kDrvDdb026 = 0x008;
constexpr std::size_t kDrvParamSet = 0x050;
constexpr std::size_t kDrvAddress = 0x090;
constexpr std::size_t kDrvAddressIsV6 = 0x0A0;
constexpr std::size_t kDrvName = 0x0A4;
// The name ends at 0x0A4 + 224 = 0x184, clear of the next field at 0x1A4.
constexpr std::size_t kDrvNameSize = 224;
constexpr std::size_t kDrvDdb040 = 0x1A4;
constexpr std::size_t kDrvDdb040Size = 32;
constexpr std::size_t kDrvDdb004 = 0x1D0;
constexpr std::size_t kDrvState = 0x1DC;
constexpr std::size_t kDrvFlashDdbIndex = 0x1E0;
static_assert(kDrvFlashDdbIndex + 2 <= kDrvDdbRecordSize);
// The parameter set has to fill 0x050 to 0x08F, 64 bytes, so that the address follows it directly.
static_assert(kDrvParamSet + kFwParamSetSize == kDrvAddress);

// Stops at the first NUL and writes no terminator, so the destination must be zeroed beforehand. A
// source that fills all max bytes leaves the field without one.
void CopyString(std::uint8_t* dst, const std::uint8_t* src, std::size_t max) {
    std::memcpy(dst, src, strnlen(reinterpret_cast<const char*>(src), max));
}

// The driver's logout request for a target, with the TID in Instance.
HX_UINT32 SendDriverLogout(HX_UINT32 handle, const LOGOUT_REQ& request) {
    // The TID is at byte 0, the connection at 2 and the option at 4; bytes 8 to 11 stay zero.
    std::uint8_t data[kDriverLogoutRequestSize] = {};
    StoreLe16(data, 0, request.TID);
    StoreLe16(data, 2, request.ConnectionId);
    StoreLe32(data, 4, kDriverLogoutOption);
    HX_UINT32 returned = 0;
    return OSD_Ioctl(handle, INT_CC_LOGOUT_ISCSI, 0, data, sizeof data, nullptr, 0, &returned, request.TID, 0);
}

// A mailbox command with registers 1..3; the reply is left in reply (64 bytes).
MailboxResult SendMailbox(HX_UINT32 handle, HX_UINT32 command, HX_UINT32 r1, HX_UINT32 r2, HX_UINT32 r3,
                          std::uint8_t* reply) {
    MailboxExchange exchange;
    exchange.in[0] = command;
    exchange.in[1] = r1;
    exchange.in[2] = r2;
    exchange.in[3] = r3;
    return RunMailbox(handle, exchange, reply);
}

// The completion status of an exchange whose reply was read, else 0.
HX_UINT32 CompletionOf(const MailboxResult& result, const std::uint8_t* reply) {
    // After a failed Set or Get the buffer may still hold the reply to an earlier command, because
    // the callers reuse one buffer. Returning 0 keeps that old status from being taken for this
    // command's.
    return result.failed == MailboxStep::None || result.failed == MailboxStep::Check ? MailboxOutRegister(reply, 0)
                                                                                      : 0;
}

// Success here means that the firmware accepted the command; the entry's State is not read
// afterwards.
HX_UINT32 ForcedLogout(ExportFrame& f, const LOGOUT_REQ& request, std::uint8_t* reply) {
    const MailboxResult result = SendMailbox(f.Handle(), HX_MBX_LOGOUT, request.TID, request.ConnectionId & 0xFF,
                                             kMailboxLogoutForced, reply);
    if (result.failed == MailboxStep::Set) {
        f.Trace(HX_TRACE_ERROR, "OSD_SendiSCSILogout: Set passthru failed, rc = %x\n", result.status);
        return HX_STATUS_DDB_LOGOUT_ATTEMPT_FAILED;
    }
    const HX_UINT32 completion = CompletionOf(result, reply);
    // A result that failed at Check still counts as success when the completion register says
    // accepted.
    if (result.failed != MailboxStep::Get && completion == kMbxStatusAccepted) return 0;
    f.Trace(HX_TRACE_ERROR, "OSD_SendiSCSILogout: Logout mbx failed! statusRet: %x mbx: %x\n", result.status,
            completion);
    return HX_STATUS_DDB_LOGOUT_ATTEMPT_FAILED;
}

// Reads the entry's State. An entry that could not be read is not known to
// be free, so it counts as still active.
HX_UINT32 ReadState(HX_UINT32 handle, HX_UINT32 tid, DDB_ENTRY* entry) {
    const HX_UINT32 status = vnutil_GetDDBEntryPassthru(handle, entry, tid, nullptr);
    // The value 1 stands in when the failed read left State at 0; returning that 0 would end the
    // watch as if the entry had been released.
    if (status != 0) return entry->State != 0 ? entry->State : 1;
    return entry->State;
}

// State alone decides the outcome once watching begins. Failures of the ioctls and mailbox
// commands are traced but do not end the loop, since a later pass may still succeed.
HX_UINT32 WatchedLogout(ExportFrame& f, const LOGOUT_REQ& request, std::uint8_t* reply) {
    const HX_UINT32 handle = f.Handle();
    f.Trace(HX_TRACE_INFO, "OSD_SendiSCSILogout: Logout only, try ioctl\n");
    HX_UINT32 status = SendDriverLogout(handle, request);
    f.Trace(HX_TRACE_INFO, "OSD_SendiSCSILogout: ioctl return Status=0x%x.\n", status);
    // A negative count asks for no watching, so the ioctl's status is traced but not returned.
    if (request.RetryCount < 0) return 0;
    // The default of 10 passes with a 1500 ms pause each makes the call block for at least 15
    // seconds when the entry is not released.
    const int allowed = request.RetryCount == 0 ? kLogoutDefaultPasses : request.RetryCount;

    ScratchBuffer record(kDrvDdbRecordSize);
    if (!record) return HX_STATUS_NO_MEMORY;
    DDB_ENTRY entry{};
    // If the driver's logout has already worked, State is 0 here and the loop is skipped without
    // any pause.
    HX_UINT32 state = ReadState(handle, request.TID, &entry);
    bool userDriver = false;
    int passes = 0;
    while (state != 0) {
        // A RetryCount of 3 allows three passes and thus four reads of State, counting the one
        // before the loop.
        if (passes >= allowed) break;
        f.Trace(HX_TRACE_INFO, "OSD_SendiSCSILogout:  logout loop, count = %d\n", passes);
        if (passes == 0) {
            // BuildDrvDdbRecord fills only some of the 516 bytes, so the rest must be cleared
            // first.
            std::memset(record.data(), 0, kDrvDdbRecordSize);
            BuildDrvDdbRecord(entry, record.data());
            HX_UINT32 returned = 0;
            status = OSD_Ioctl(handle, EXT_CC_SET_DATA, EXT_SC_SET_DEVICE_ENTRY, record.data(), kDrvDdbRecordSize,
                               record.data(), kDrvDdbRecordSize, &returned, request.TID, 0);
            // Decided on the first pass and kept for all later ones. It is true when the driver
            // took the record and the entry read before the loop was not marked disabled; logouts
            // then go through the driver instead of the mailbox.
            userDriver = status == 0 && (entry.Options & DDB_DISABLED) == 0;
            f.Trace(HX_TRACE_INFO, "OSD_SendiSCSILogout:  try ioctl again, userDriver = %d\n", userDriver ? 1 : 0);
        }
        ++passes;
        if (!userDriver) {
            f.Trace(HX_TRACE_INFO, "OSD_SendiSCSILogout:  try with passthru\n");
            // Unlike the forced form, this one also takes a completion of kMbxStatusComplete as
            // good.
            const MailboxResult result = SendMailbox(handle, HX_MBX_LOGOUT, request.TID, request.ConnectionId & 0xFF,
                                                     kMailboxLogoutWatched, reply);
            const HX_UINT32 completion = CompletionOf(result, reply);
            if (result.failed == MailboxStep::Set) {
                f.Trace(HX_TRACE_ERROR, "OSD_SendiSCSILogout: Set passthru failed, rc = %x\n", result.status);
            } else if (result.failed == MailboxStep::Get ||
                       (completion != kMbxStatusAccepted && completion != kMbxStatusComplete)) {
                f.Trace(HX_TRACE_ERROR, "OSD_SendiSCSILogout: Logout mbx failed! statusRet: %x mbx: %x\n",
                        result.status, completion);
            }
        }
        // The pause separates the logout from the second step of the pass, which either repeats
        // the driver request or frees the entry, and from the read of State that follows.
        OSD_Sleep(kLogoutPassPauseMs);
        if (userDriver) {
            f.Trace(HX_TRACE_INFO, "OSD_SendiSCSILogout:  try ioctl after test, userDriver = %d\n", 1);
            SendDriverLogout(handle, request);
        } else {
            f.Trace(HX_TRACE_INFO, "OSD_SendiSCSILogout:  free ddb passthru\n");
            // The free command is sent even when the mailbox logout before it failed. It must
            // report complete; accepted is not enough here.
            const MailboxResult result = SendMailbox(handle, HX_MBX_FREE_DDB, request.TID, 0, 0, reply);
            const HX_UINT32 completion = CompletionOf(result, reply);
            if (result.failed == MailboxStep::Set) {
                f.Trace(HX_TRACE_ERROR, "OSD_SendiSCSILogout: Set passthru failed, rc = %x\n", result.status);
            } else if (completion != kMbxStatusComplete) {
                f.Trace(HX_TRACE_ERROR, "OSD_SendiSCSILogout: Free DDB mbx failed! statusRet: %x mbx: %x\n",
                        result.status, completion);
            }
        }
        state = ReadState(handle, request.TID, &entry);
    }
    // State is nonzero here only when the allowed passes have run out.
    if (state != 0) {
        f.Trace(HX_TRACE_ERROR, "OSD_SendiSCSILogout: Forced Logout[%d] failed! State: %d\n",
                static_cast<int>(request.TID), static_cast<int>(state));
        return HX_STATUS_DDB_LOGOUT_ATTEMPT_FAILED;
    }
    return 0;
}

}  // namespace

// Writes its own fields and leaves the other bytes of the record alone, so the caller supplies a
// zeroed buffer of the full size.
void BuildDrvDdbRecord(const DDB_ENTRY& entry, std::uint8_t* record) {
    StoreLe16(record, kDrvOptions, entry.Options);
    StoreLe16(record, kDrvDdb026, entry.Ddb026);
    ParamSetToFw(&entry.ParamSet, record + kDrvParamSet);
    std::memcpy(record + kDrvAddress, entry.TargetAddr.IPAddress, sizeof entry.TargetAddr.IPAddress);
    // The entry's own IPv6 option says what the address is; a byte of the
    // address cannot (fe80:: has a zero byte 4).
    StoreLe16(record, kDrvAddressIsV6, (entry.Options & DDB_IPV6) != 0 ? 1 : 0);
    CopyString(record + kDrvName, entry.TargetName, kDrvNameSize);
    CopyString(record + kDrvDdb040, entry.Ddb040, kDrvDdb040Size);
    StoreLe16(record, kDrvDdb004, entry.Ddb004);
    StoreLe32(record, kDrvState, entry.State);
    StoreLe16(record, kDrvFlashDdbIndex, entry.FlashDDBIndex);
}

HX_UINT32 OSD_SendiSCSILogout(HX_UINT32 handle, const LOGOUT_REQ* request) {
    HX_EXPORT_FRAME(f, "OSD_SendiSCSILogout", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(request, "request")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    // One reply buffer serves every mailbox command of the call. It is allocated before anything
    // is sent, so running out of memory at this point leaves the session untouched.
    ScratchBuffer reply(kMailboxSize);
    if (!reply) return f.Exit(HX_STATUS_NO_MEMORY);
    // Any LogoutOption other than the forced one selects the watched form.
    const HX_UINT32 rc = request->LogoutOption == HX_LOGOUT_OPTION_FORCED ? ForcedLogout(f, *request, reply.data())
                                                                          : WatchedLogout(f, *request, reply.data());
    if (rc == 0) return f.Exit(0, "Exit: OSD_SendiSCSILogout\n");
    return f.Exit(rc);
}

}  // namespace hxm

extern "C" HXM_API HX_UINT32 HXM_CALL HXSendiSCSILogout(HX_UINT32 handle, LOGOUT_REQ* request) {
    return hxm::OSD_SendiSCSILogout(handle, request);
}
