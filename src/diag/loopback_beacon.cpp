// HXPerformLoopBackTest and HXSetBeaconing: the diagnostic test request of the
// later series, and the loopback mailbox command of the first series.
#include <cstring>

#include "diag/diag_records.h"
#include "firmware/mailbox.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "hxm/hxm_diag.h"
#include "osdep/osd.h"
#include "transport/transport.h"

namespace hxm {
namespace {

// Used for trace text only. A type named "Unknown" here is still run, as an internal test, by
// LoopbackLaterSeries.
const char* LoopbackName(HX_UINT32 type) {
    if (type == HX_LOOPBACK_INTERNAL) return "Internal Loopback";
    if (type == HX_LOOPBACK_EXTERNAL) return "External Loopback";
    return "Unknown";
}

// The code comes out of the response record, so it is checked against the table length before it
// is used as an index: 0 to 4 have names, 5 and above give "Unknown".
const char* LoopbackFailureName(HX_UINT32 code) {
    static constexpr const char* kNames[] = {"No Error", "No Data Received", "Data Compare Error", "DMA Error",
                                             "System Resource Error"};
    return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "Unknown";
}

// One diagnostic test request; the record is request and response.
HX_UINT32 SendDiagTest(HX_UINT32 handle, std::uint8_t (&test)[kDiagTestSize]) {
    // The returned length is not passed on. The callers judge the outcome by the status and by the
    // return code inside the record.
    HX_UINT32 returned = 0;
    return OSD_Ioctl(handle, INT_CC_DIAG_TEST, 0, test, sizeof test, test, sizeof test, &returned, 0, 0);
}

// Builds a zeroed request, sends it and reads the verdict from the same buffer, which by then
// holds the response.
HX_UINT32 LoopbackLaterSeries(ExportFrame& f, HX_UINT32 testType) {
    const char* name = LoopbackName(testType);
    const HX_UINT32 type = testType == HX_LOOPBACK_EXTERNAL ? HX_LOOPBACK_EXTERNAL : HX_LOOPBACK_INTERNAL;
    std::uint8_t test[kDiagTestSize] = {};
    StoreLe32(test, kDiagTestCommand, kDiagCommandLoopback);
    StoreLe32(test, kDiagTestType, type);
    const HX_UINT32 status = SendDiagTest(f.Handle(), test);
    HX_UINT32 result = 0;
    // Two conditions are needed: the status says the request got through, and the return code says
    // the test itself completed.
    if (status == 0 && LoadLe32(test, kDiagTestReturnCode) == kDiagTestCompleted) {
        f.Trace(HX_TRACE_INFO, "HXPerformLoopBackTest Success: testtype = %s, statusRet: %x\n", name, status);
    } else {
        f.Trace(HX_TRACE_INFO, "HXPerformLoopBackTest Failure: IOCTL INT_CC_DIAG_TEST ReturnStatus: 0x%x\n", status);
        const HX_UINT32 failure = LoadLe32(test, kDiagTestFailureCode);
        // The bound 4 is the last index of the table in LoopbackFailureName. Codes 0 to 4 count as
        // a failed test and larger ones as a driver without this test, so the bound and the table
        // must change together.
        result = failure <= 4 ? HX_STATUS_GET_PASSTHRU_FAILED : HX_STATUS_DRIVER_NOT_SUPPORTED;
        f.Trace(HX_TRACE_INFO, "HXPerformLoopBackTest Failure: testtype = %s, FailureType=%s, ReturnStatus: %x\n",
                name, LoopbackFailureName(failure), result);
        if (result == HX_STATUS_DRIVER_NOT_SUPPORTED) {
            f.Trace(HX_TRACE_FAILURE,
                    "HXPerformLoopBackTest Failure - Current Driver Version Does Not Support LoopBack: statusRet: "
                    "0x%x, ErrorStr=%s\n",
                    result, HXGetErrorStringiSCSI(result));
            // This return skips the pause below; the other failures do not.
            return result;
        }
    }
    // The port needs this long to come back from an internal test.
    if (type == HX_LOOPBACK_INTERNAL) OSD_Sleep(kInternalLoopbackPauseMs);
    return result;
}

// Sends the loopback mailbox command and maps the step that failed to a status. Zero is returned
// only when no step failed.
HX_UINT32 LoopbackFirstSeries(ExportFrame& f, HX_UINT32 testType) {
    MailboxExchange exchange;
    exchange.in[0] = HX_MBX_LOOPBACK;
    const HX_UINT32 type = testType & 0xFF;  // bit 16 is a flag, not part of the type
    exchange.in[kLoopbackMbxType / 4] = type;
    // The flag is passed on for an external test only; with an internal type it is ignored. The
    // constants count bytes, so dividing by 4 gives the register index.
    if (type == HX_LOOPBACK_EXTERNAL && (testType & kLoopbackTypeFlag) != 0) exchange.in[kLoopbackMbxFlag / 4] = 1;
    std::uint8_t reply[kMailboxSize] = {};
    const MailboxResult mbx = RunMailbox(f.Handle(), exchange, reply);
    if (mbx.failed == MailboxStep::None) return 0;
    if (mbx.failed == MailboxStep::Set) {
        // Returned without a trace here, because HXPerformLoopBackTest writes its own
        // out-of-memory line for this status.
        if (mbx.status == HX_STATUS_NO_MEMORY) return HX_STATUS_NO_MEMORY;
        // The test never started; nothing is read back, so an earlier
        // command's reply cannot pass for its result.
        f.Trace(HX_TRACE_ERROR, "HXPerformLoopBackTest: set passthru failed.\n");
        return mbx.status;
    }
    f.Trace(HX_TRACE_ERROR,
            "HXPerformLoopBackTest: get passthru failed: testtype = %d, statusRet: 0x%x failure 0x%x, ErrorStr=%s\n",
            static_cast<int>(testType), mbx.status, mbx.checkCode, HXGetErrorStringiSCSI(mbx.status));
    // The mailbox status and the check code appear in the trace only. The caller sees this one
    // status for a failed read as well as for a refused command.
    return HX_STATUS_GET_PASSTHRU_FAILED;
}

}  // namespace
}  // namespace hxm

using namespace hxm;

extern "C" HXM_API HX_UINT32 HXM_CALL HXPerformLoopBackTest(HX_UINT32 handle, HX_UINT32 testType) {
    HX_EXPORT_FRAME(f, "HXPerformLoopBackTest", handle);
    if (HX_UINT32 rc = f.Begin(); rc != 0) return rc;
    if (!f.CheckHandle()) return f.Leave(HX_STATUS_INVALID_HANDLE);
    // The adapter model alone picks the path. The handle check above must come first, since the
    // model is read from the device behind the handle.
    HX_UINT32 result = vnutil_IsGen2OrLater(f.Device()->hbaModel) ? LoopbackLaterSeries(f, testType)
                                                                   : LoopbackFirstSeries(f, testType);
    // Both exits return the same result; only the trace text differs.
    if (result == HX_STATUS_NO_MEMORY) {
        return f.Exit(result, "Exit: HXPerformLoopBackTest, Out Of Memory ret = 0x%x, ErrorStr=%s\n", result,
                      HXGetErrorStringiSCSI(result));
    }
    return f.Exit(result, "Exit: HXPerformLoopBackTest, ret = 0x%x, ErrorStr=%s\n", result,
                  HXGetErrorStringiSCSI(result));
}

// Switches the beacon through the same test request as the loopback of the later series.
// First-series adapters are turned away before anything is sent.
extern "C" HXM_API HX_UINT32 HXM_CALL HXSetBeaconing(HX_UINT32 handle, HX_UINT32 on) {
    constexpr const char* kExit = "Exit: HXSetBeaconing, ret = 0x%x, ErrorStr=%s\n";
    HX_EXPORT_FRAME(f, "HXSetBeaconing", handle);
    f.Enter();
    if (HX_UINT32 rc = f.Lock(); rc != 0) return rc;
    if (!f.CheckHandle()) return f.Leave(HX_STATUS_INVALID_HANDLE);
    if (!vnutil_IsGen2OrLater(f.Device()->hbaModel)) {
        const HX_UINT32 rc = HX_STATUS_MODEL_NOT_SUPPORTED;
        f.Trace(HX_TRACE_INFO, "HXSetBeaconing Not Supported For HBA Model ret = 0x%x, ErrorStr=%s\n", rc,
                HXGetErrorStringiSCSI(rc));
        return f.Exit(rc, kExit, rc, HXGetErrorStringiSCSI(rc));
    }
    // Any nonzero value means on, so 1 and 5 send the same command.
    const HX_UINT32 command = on != 0 ? kBeaconOn : kBeaconOff;
    std::uint8_t test[kDiagTestSize] = {};
    StoreLe32(test, kDiagTestCommand, kDiagCommandBeacon);
    StoreLe32(test, kDiagTestBeaconCommand, command);
    const HX_UINT32 status = SendDiagTest(handle, test);
    // Read before the outcome is known because the success trace prints it too.
    const HX_UINT32 failure = LoadLe32(test, kDiagTestFailureCode);
    HX_UINT32 result = 0;
    // Success is tested first; after that the failure code alone picks the result. The request's
    // own status is not returned: a request that failed with the parameter failure code in its
    // record gives HX_STATUS_INVALID_PARAMETER. A code that is none of the three named below is
    // taken as a driver without beaconing.
    if (status == 0 && LoadLe32(test, kDiagTestReturnCode) == kDiagTestCompleted) {
        f.Trace(HX_TRACE_INFO, "HXSetBeaconing Success: statusRet: %x\n", status);
        f.Trace(HX_TRACE_INFO, "HXSetBeaconing Cmd Success: Cmd=0x%x ReturnStatus: %x, MB Status=0x%x\n", command,
                result, failure);
    } else if (failure == kBeaconUnknownFailure) {
        result = HX_STATUS_GET_PASSTHRU_FAILED;
        f.Trace(HX_TRACE_INFO, "HXSetBeaconing Unknown Failure: Cmd=0x%x ReturnStatus: %x, MB Status=0x%x\n", command,
                result, failure);
    } else if (failure == kBeaconCommandFailure) {
        result = HX_STATUS_GET_PASSTHRU_FAILED;
        f.Trace(HX_TRACE_INFO, "HXSetBeaconing Command Failure: Cmd=0x%x ReturnStatus: %x, MB Status=0x%x\n", command,
                result, failure);
    } else if (failure == kBeaconParameterFailure) {
        result = HX_STATUS_INVALID_PARAMETER;
        f.Trace(HX_TRACE_INFO, "HXSetBeaconing Parameter Failure: Cmd=0x%x ReturnStatus:  %x, MB Status=0x%x\n",
                command, result, failure);
    } else {
        result = HX_STATUS_DRIVER_NOT_SUPPORTED;
        f.Trace(HX_TRACE_INFO,
                "HXSetBeaconing Driver does not support Failure: Cmd=0x%x ReturnStatus:  %x, MB Status=0x%x\n",
                command, result, failure);
        f.Trace(HX_TRACE_FAILURE,
                "HXSetBeaconing Failure - Current Driver Version Does Not Beaconing: statusRet: 0x%x, ErrorStr=%s\n",
                result, HXGetErrorStringiSCSI(result));
    }
    return f.Exit(result, kExit, result, HXGetErrorStringiSCSI(result));
}
