// HXGetHbaFWStateProps and HXGetFWBootTime: the firmware state words alone,
// and the time the firmware started (the clock less the firmware's running
// time).
#include <cstdint>
#include <cstring>

#include "adapter/portal_decode.h"
#include "firmware/mailbox.h"
#include "firmware/scratch_buffer.h"
#include "ground/export_frame.h"
#include "hxm/hxm_node.h"
#include "osdep/osd.h"

using namespace hxm;

// Runs one mailbox command and decodes its reply registers into the four state fields. A failure
// in the set step returns that step's own status, while a failure in a later step is reported as
// one general driver error.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetHbaFWStateProps(HX_UINT32 handle, HX_FW_STATE_PROPS* state) {
    HX_EXPORT_FRAME(f, "HXGetHbaFWStateProps", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckPointer(state, "state")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    ScratchBuffer reply(kMailboxSize);
    if (!reply) {
        return f.Exit(HX_STATUS_NO_MEMORY, "Exit: HXGetHbaFWStateProps, Out Of Memory ret = 0x%x, ErrorStr=%s\n",
                      HX_STATUS_NO_MEMORY, HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
    }
    // Cleared only once the reply buffer exists. Running out of memory for that buffer leaves the
    // caller's structure untouched, whereas a mailbox failure after this line leaves it all zeros.
    std::memset(static_cast<void*>(state), 0, sizeof *state);
    MailboxExchange exchange;
    exchange.in[0] = HX_MBX_GET_FW_STATE;
    const MailboxResult mbx = RunMailbox(handle, exchange, reply.data());
    if (mbx.failed == MailboxStep::Set) {
        if (mbx.status == HX_STATUS_NO_MEMORY) {
            return f.Exit(HX_STATUS_NO_MEMORY, "Exit: HXGetHbaFWStateProps, Out Of Memory ret = 0x%x, ErrorStr=%s\n",
                          HX_STATUS_NO_MEMORY, HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
        }
        f.Trace(HX_TRACE_ERROR, "HXGetHbaFWStateProps: setpassthru get_fw_state failed, copy defaults, rc = %#x\n",
                mbx.status);
        return f.Leave(mbx.status);
    }
    if (mbx.failed != MailboxStep::None) {
        f.Trace(HX_TRACE_ERROR, "HXGetHbaFWStateProps: getpassthru get_fw_state failed, copy defaults, rc = %#x\n",
                mbx.status);
        // The mailbox status goes to the trace only; it is not what the caller receives.
        return f.Leave(HX_STATUS_DRIVER_UNKNOWN_ERROR);
    }
    const HX_UINT32 reg1 = MailboxOutRegister(reply.data(), 1);
    const HX_UINT32 reg2 = MailboxOutRegister(reply.data(), 2);
    const HX_UINT32 reg3 = MailboxOutRegister(reply.data(), 3);
    f.Trace(HX_TRACE_INFO,
            "HXGetHbaDevicePortalPropertyiSCSI: passthru-get_fw_state, outMb1=0x%x, outMb2=0x%x, outMb3=0x%x \n", reg1,
            reg2, reg3);
    // Registers 1 and 3 feed the decoding. Register 2 is read for the trace alone.
    const FwStateFields fields = DecodeFwState(reg1, reg3, false, 0);
    state->fwState = fields.fwState;
    state->dhcpState = fields.dhcpState;
    state->linkStatus = fields.linkStatus;
    state->flwDupLSpeed = fields.flwDupLSpeed;
    f.Trace(HX_TRACE_INFO,
            "HXGetHbaDevicePortalPropertyiSCSI: passthru-get_fw_state, linkStatus=0x%x, dhcpState=0x%x, fwState=0x%x , "
            "flwDupLSpeed=0x%x \n",
            fields.linkStatus, fields.dhcpState, fields.fwState, fields.flwDupLSpeed);
    return f.Exit(0, "Exit: HXGetHbaFWStateProps, rc = %#x\n", 0u);
}

// Subtracts the running time in the mailbox reply from the current clock. The result is written
// only after the range check, so on every failure the caller's structure keeps its old contents.
extern "C" HXM_API HX_UINT32 HXM_CALL HXGetFWBootTime(HX_UINT32 handle, HX_FW_BOOT_TIME* bootTime) {
    constexpr const char* kFailed = "HXGetFWBootTime: getpassthru get_fw_state failed, copy defaults, rc = %#x\n";
    HX_EXPORT_FRAME(f, "HXGetFWBootTime", handle);
    // A failed lock returns directly. From here on each return goes through Leave or Exit of the
    // frame, and a new return must do the same.
    if (HX_UINT32 rc = f.Lock(); rc != 0) return rc;
    f.Enter("Enter: HXGetFWBootTime");
    if (!f.CheckPointer(bootTime, "bootTime")) return f.Leave(HX_STATUS_INVALID_PARAMETER);
    ScratchBuffer reply(kMailboxSize);
    if (!reply) {
        return f.Exit(HX_STATUS_NO_MEMORY, "Exit: HXGetFWBootTime, Out Of Memory ret = 0x%x, ErrorStr=%s\n",
                      HX_STATUS_NO_MEMORY, HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
    }
    MailboxExchange exchange;
    exchange.in[0] = HX_MBX_GET_FW_BOOT_TIME;
    const MailboxResult mbx = RunMailbox(handle, exchange, reply.data());
    if (mbx.failed == MailboxStep::Set) {
        if (mbx.status == HX_STATUS_NO_MEMORY) {
            return f.Exit(HX_STATUS_NO_MEMORY, "Exit: HXGetFWBootTime, Out Of Memory ret = 0x%x, ErrorStr=%s\n",
                          HX_STATUS_NO_MEMORY, HXGetErrorStringiSCSI(HX_STATUS_NO_MEMORY));
        }
        f.Trace(HX_TRACE_ERROR, kFailed, mbx.status);
        return f.Leave(mbx.status);
    }
    if (mbx.failed != MailboxStep::None) {
        f.Trace(HX_TRACE_ERROR, kFailed, mbx.status);
        return f.Leave(HX_STATUS_DRIVER_UNKNOWN_ERROR);
    }
    std::uint64_t nowMs = 0;
    // The clock is read after the reply has arrived, so the time the reply took to get here makes
    // the computed start that much later.
    OSD_GetTimeMs(&nowMs);
    const std::int64_t nowSeconds = static_cast<std::int64_t>(nowMs / 1000);
    const std::int64_t nowMillis = static_cast<std::int64_t>(nowMs % 1000);
    // Registers 5 and 6 hold the whole seconds and the milliseconds of the running time. They are
    // widened to signed 64-bit values so that the subtraction can go below zero instead of
    // wrapping.
    const std::int64_t upSeconds = MailboxOutRegister(reply.data(), 5);
    const std::int64_t upMillis = MailboxOutRegister(reply.data(), 6);
    // With a clock of 1000.200 s and a running time of 10.500 s this gives (1000 - 10) * 1000 -
    // 500 + 200 = 989700, which is stored as 989 seconds and 700 milliseconds. Keeping the sum in
    // milliseconds lets the borrow between the two parts happen by itself.
    const std::int64_t start = (nowSeconds - upSeconds) * 1000 - upMillis + nowMillis;
    // The sign is tested on the milliseconds, not on the quotient: -1 to -999 divided by 1000
    // gives 0 and would look valid. The upper bound keeps the seconds within the 32-bit field.
    if (start < 0 || start / 1000 > static_cast<std::int64_t>(UINT32_MAX)) {
        // A running time longer than the clock: no start time can be given.
        f.Trace(HX_TRACE_ERROR, "HXGetFWBootTime: firmware running time %lld.%03lld s does not fit the clock\n",
                static_cast<long long>(upSeconds), static_cast<long long>(upMillis));
        return f.Leave(HX_STATUS_DRIVER_UNKNOWN_ERROR);
    }
    bootTime->Seconds = static_cast<HX_UINT32>(start / 1000);
    // The start is not negative here, so the remainder is 0 to 999 and fits 16 bits.
    bootTime->Milliseconds = static_cast<HX_UINT16>(start % 1000);
    return f.Exit(0, "Exit: HXGetFWBootTime\n");
}
