// The transport end to end against the simulated driver: the bytes the driver
// receives, what the caller gets back for each kind of completion, and the
// refusals that never reach the driver.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ground/adapter_table.h"
#include "ground/le.h"
#include "support/trace_capture.h"
#include "osdep/osd.h"
#include "transport/transport_fixture.h"
#include "transport/transport.h"

namespace hxm::test {
namespace {

// Sends requests through the transport and checks both ends of the exchange: what the simulated
// driver journalled and what the caller got back. A test that needs a particular completion queues
// a rule on sim_ first; the request that meets the rule uses it up, so a rule must be added before
// its own Send. Bytes of the response still equal to kFill count as not copied, which is how
// partial and refused copies are recognised. The five suites are instantiated at the end for both
// backends, so each expectation has to hold in process and through the daemon.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---- The request as the driver receives it -----------------------------------

struct EnvelopeCase {
    HX_UINT32 command;
    HX_UINT16 subCode;
    HX_UINT16 instance;
    HX_UINT32 param;
    // Request data bytes; they follow the 140 bytes of header and record and count towards the
    // input length.
    HX_UINT32 reqLen;
    // Room for the response. The larger of this and reqLen sizes the shared data area.
    HX_UINT32 capacity;
};

class TransportEnvelope : public TransportTest {};

TEST_P(TransportEnvelope, DriverReceivesHeaderRecordAndData) {
    // The rows cover request and response lengths in either order, a request without data, and
    // instance and param with all bits set, so a truncated or swapped field would show.
    const EnvelopeCase cases[] = {
        {INT_CC_GET_DATA, 1, 3, 0x11223344, 10, 30},   // response larger than request
        {INT_CC_SET_DATA, 1, 0, 0, 64, 8},             // request larger than response
        {EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, 0xFFFF, 0xFFFFFFFF, 0, 200},
        {INT_CC_HBA_RESET, 0, 1, 7, 0, 0},             // no data at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << std::hex << c.command << " reqLen " << std::dec << c.reqLen
                                        << " capacity " << c.capacity);
        // The cases share one simulator, so the journal is emptied for OnlyRequest() to see just
        // this case's request.
        sim_->ClearJournal();
        const auto data = Pattern(c.reqLen, 0x21);
        Send(kEntry, c.command, c.subCode, data, c.capacity, c.instance, c.param);
        const auto e = OnlyRequest();
        // Request and response share one area after the record. For reqLen 10 and capacity 30 the
        // area is 30, giving 150 bytes in, 170 bytes out and a length field of 142; for 64 and 8
        // the area is 64 and both directions are 204 bytes.
        const HX_UINT32 area = std::max(c.reqLen, c.capacity);
        EXPECT_EQ(e.ioctlCode, HX_IOCTL_SCSI_MINIPORT);
        EXPECT_EQ(e.inLength, 140 + c.reqLen);
        EXPECT_EQ(e.outLength, 140 + area);
        // This must stop the test on a mismatch, because the reads below index the first 140 bytes
        // and the data behind them.
        ASSERT_EQ(e.request.size(), 140 + c.reqLen);
        const std::uint8_t* b = e.request.data();
        // SRB_IO_CONTROL
        EXPECT_EQ(LoadLe32(b, 0), 28u);
        EXPECT_EQ(LoadLe32(b, 4), 0x56524E4Cu);
        EXPECT_EQ(LoadLe32(b, 8), 0u);
        EXPECT_EQ(LoadLe32(b, 12), 120u);
        EXPECT_EQ(LoadLe32(b, 16), c.command);
        EXPECT_EQ(LoadLe32(b, 20), 0u);
        // The length field counts what follows the 28-byte header: the 112-byte record plus the
        // data area. It uses the full area even when fewer request bytes are sent.
        EXPECT_EQ(LoadLe32(b, 24), 112 + area);
        // EXT_IOCTL
        EXPECT_EQ(LoadLe32(b, 28), 0x56524E4Cu);
        EXPECT_EQ(LoadLe32(b, 32), 0u);
        EXPECT_EQ(LoadLe16(b, 36), 1u);
        EXPECT_EQ(LoadLe16(b, 38), 6u);
        EXPECT_EQ(LoadLe16(b, 40), c.subCode);
        EXPECT_EQ(LoadLe16(b, 42), c.instance);
        EXPECT_EQ(LoadLe32(b, 44), 0u);  // Status
        EXPECT_EQ(LoadLe32(b, 48), 0u);  // DetailStatus
        EXPECT_EQ(LoadLe32(b, 52), c.param);
        // The record carries the caller's two lengths as given, not the larger of the two that
        // sized the area.
        EXPECT_EQ(LoadLe32(b, 56), c.reqLen);
        EXPECT_EQ(LoadLe32(b, 60), c.capacity);
        // Everything else of the header and record is zero.
        for (std::size_t i = 64; i < 140; ++i) EXPECT_EQ(b[i], 0) << "record byte " << i - 28;
        // Request data starts directly behind the record, at 28 + 112 = 140. With reqLen 0 the
        // range is empty and the check passes trivially.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), b + 140));
    }
}

// ---- Copy rules --------------------------------------------------------------

struct CopyCase {
    const char* name;
    std::uint32_t produced;  // data the driver puts at 140 (cut to the capacity)
    // The length the driver claims, independent of what it produced. Without a value, the produced
    // count is expected in the journal.
    std::optional<std::uint32_t> respLen;
    HX_UINT32 capacity;
    // The smaller of the claimed length and the capacity.
    HX_UINT32 expectCopied;
};

class TransportCopy : public TransportTest {};

TEST_P(TransportCopy, CopiesTheSmallerOfRespLenAndCapacity) {
    // The claimed length is not trusted beyond the buffer: a claim of 0x7FFFFFFF with capacity 8
    // copies 8 bytes. A claim below the capacity is honoured, so 64 produced bytes with RespLen 8
    // and capacity 32 also copy 8.
    const CopyCase cases[] = {
        {"RespLen larger than capacity", 64, 64, 16, 16},
        {"RespLen far beyond the buffer", 8, 0x7FFFFFFF, 8, 8},
        {"RespLen smaller than capacity", 64, 8, 32, 8},
        {"RespLen equal to capacity", 24, 24, 24, 24},
        {"RespLen zero", 24, 0, 24, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A rule left over from an earlier case would otherwise answer this request.
        sim_->ClearFaults();
        sim_->ClearJournal();
        const auto data = Pattern(c.produced, 0x40);
        sim_->AddFault(CannedReply(0, data, c.respLen));
        const auto r = Send(kEntry, INT_CC_GET_DATA, 1, {1, 2, 3, 4}, c.capacity);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.bytesReturned, c.expectCopied);
        EXPECT_TRUE(r.guardIntact);
        // The iterator arithmetic needs expectCopied to be no larger than produced, which each row
        // above respects; a new row must too.
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.expectCopied, r.response.begin()));
        EXPECT_TRUE(std::all_of(r.response.begin() + c.expectCopied, r.response.end(),
                                [](std::uint8_t v) { return v == kFill; }));
        // The journal shows the driver's own claim, before the transport limits it to the
        // capacity.
        EXPECT_EQ(OnlyRequest().respLen, c.respLen.value_or(c.produced));
    }
}

TEST_P(TransportCopy, DeviceAnswerAndShortReply) {
    // The basic device's driver record, whole.
    auto r = Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.bytesReturned, 200u);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.response.data()), "6.03.32");

    // The same answer cut short by the driver.
    hxsim::FaultRule cut;
    cut.action = "short";
    cut.cutTo = 50;
    sim_->AddFault(cut);
    r = Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.bytesReturned, 50u);
    // Index 50 is the first byte past the shortened answer and must keep its fill value.
    EXPECT_EQ(r.response[50], kFill);
}

TEST_P(TransportCopy, NullBytesReturnedStillCopies) {
    sim_->AddFault(CannedReply(0, Pattern(12, 1)));
    std::vector<std::uint8_t> out(12, 0);
    // The null eighth argument means the caller does not want the count. The null request pointer
    // is accepted here because its length is 0; with a length of 4 it is refused, as
    // NullBuffersAndOversizedLengths shows.
    EXPECT_EQ(SRBWithHeaderDeviceIoControliSCSI(kEntry, INT_CC_GET_DATA, 1, nullptr, 0, out.data(), 12, nullptr, 0, 0, 1),
              0u);
    EXPECT_EQ(out, Pattern(12, 1));
}

// ---- Driver status completions ----------------------------------------------

struct StatusCase {
    const char* name;
    HX_UINT32 command;
    HX_UINT16 subCode;
    std::uint32_t status;
    // The SCSI status byte when the driver reports status 15: 0x00 counts as success, 0x02 and
    // 0x08 have API codes of their own.
    std::uint32_t detailStatus;
    // The flash error code, which replaces the translated status only for certain commands.
    std::uint16_t driverErrorCode;
    HX_UINT32 expect;
    // Whether the 40 canned bytes must reach the caller in spite of the status.
    bool copies;
};

class TransportStatus : public TransportTest {};

TEST_P(TransportStatus, TranslatesAndCopiesPerStatus) {
    // Statuses 16 and 25 both end as buffer too small, but only 16 delivers data. For a set-data
    // request with sub-code 1, error code 11 comes back as 11 itself, while 7 becomes the
    // unknown-error code. The last row carries error code 11 on a query, where it is ignored and
    // status 2 gives device busy.
    const StatusCase cases[] = {
        {"SCSI status good copies", EXT_CC_SEND_SCSI_PASSTHRU, 0, 15, 0x00, 0, 0, true},
        {"check condition copies sense", EXT_CC_SEND_SCSI_PASSTHRU, 0, 15, 0x02, 0, HX_STATUS_SCSI_CHECK_CONDITION, true},
        {"SCSI busy", EXT_CC_SEND_SCSI_PASSTHRU, 0, 15, 0x08, 0, HX_STATUS_SCSI_BUSY, true},
        {"buffer too small after copy", EXT_CC_GET_DATA, 9, 16, 0, 0, HX_STATUS_BUFFER_TOO_SMALL, true},
        {"buffer too small, nothing copied", EXT_CC_GET_DATA, 9, 25, 0, 0, HX_STATUS_BUFFER_TOO_SMALL, false},
        {"mailbox failure", INT_CC_GET_FW_STATE, 0, 11, 0, 0, 0x2000006F, false},
        {"unknown command", INT_CC_DIAG_TEST, 0, 20, 0, 0, 0x20000103, false},
        {"flash error code 11", INT_CC_SET_DATA, 1, 2, 0, 11, 11, false},
        {"flash error code 7", INT_CC_SET_DATA, 1, 2, 0, 7, HX_STATUS_DRIVER_UNKNOWN_ERROR, false},
        {"copy firmware, error code 12", INT_CC_COPY_FW_FLASH, 0, 1, 0, 12, 12, false},
        {"no override without sub-code 1", EXT_CC_QUERY, 2, 2, 0, 11, HX_STATUS_DEVICE_BUSY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_->ClearFaults();
        const auto data = Pattern(40, 0x60);
        sim_->AddFault(CannedReply(c.status, data, std::nullopt, c.detailStatus, c.driverErrorCode));
        // The capacity of 64 exceeds the 40 canned bytes, so a count of 40 comes from the reply
        // and not from the caller's limit.
        const auto r = Send(kEntry, c.command, c.subCode, {9, 9}, 64);
        EXPECT_EQ(r.status, c.expect);
        EXPECT_TRUE(r.guardIntact);
        if (c.copies) {
            EXPECT_EQ(r.bytesReturned, 40u);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), r.response.begin()));
        } else {
            EXPECT_TRUE(std::all_of(r.response.begin(), r.response.end(), [](std::uint8_t v) { return v == kFill; }));
        }
    }
}

// No rule is queued, so the refusal comes from the device model itself. It must end in the same
// API status as the canned status 20 in the table above.
TEST_P(TransportStatus, DeviceRefusalIsTranslated) {
    // The basic device knows no diagnostics: the driver's unknown-command status.
    const auto r = Send(kEntry, INT_CC_DIAG_PING, 0, {1}, 4);
    EXPECT_EQ(r.status, 0x20000103u);
    EXPECT_EQ(OnlyRequest().status, hxsim::drv::kUnsupported);
}

TEST_P(TransportStatus, TraceLinesOfAFailedRequest) {
    // The capture has to exist before the request is sent, since the lines are written during the
    // call.
    TraceCapture trace;
    // Status 15 with detail 0x02 is a check condition, so the 18 bytes are traced as sense data
    // and the ordinary output dump must be absent.
    sim_->AddFault(CannedReply(15, Pattern(18, 0x70), std::nullopt, 0x02));
    Send(kEntry, EXT_CC_SEND_SCSI_PASSTHRU, 0, {1, 2}, 32);
    auto lines = trace.Lines();
    EXPECT_TRUE(HasLine(lines, "Input buffer to DeviceIoControl\n"));
    EXPECT_TRUE(HasLine(lines, "SRBWithHeaderDeviceIoControliSCSI: ioctl returned error = 0xf\n"));
    EXPECT_TRUE(HasLine(lines, "Output Sense Data\n"));
    EXPECT_TRUE(HasLine(lines, "Length Showing = 18\n"));
    EXPECT_TRUE(HasLine(lines, std::string("ERROR-") + HXGetErrorStringiSCSI(HX_STATUS_SCSI_CHECK_CONDITION) + "\n"));
    EXPECT_FALSE(HasLine(lines, "Output buffer from DeviceIoControl\n"));

    sim_->AddFault(CannedReply(11, {}));
    Send(kEntry, INT_CC_GET_FW_STATE, 0, {}, 8);
    lines = trace.Lines();
    EXPECT_TRUE(HasLine(lines, "Mailbox Failure\n"));
}

TEST_P(TransportStatus, TraceLinesOfASuccessfulRequestInOrder) {
    TraceCapture trace;
    sim_->AddFault(CannedReply(0, Pattern(4, 1)));
    Send(kEntry, INT_CC_GET_DATA, 1, {5, 6}, 4);
    const auto lines = trace.Lines();
    // The positions are kept, not just the presence, because the request must be traced before the
    // response.
    const auto in = std::find(lines.begin(), lines.end(), "Input buffer to DeviceIoControl\n");
    const auto out = std::find(lines.begin(), lines.end(), "Output buffer from DeviceIoControl\n");
    ASSERT_NE(in, lines.end());
    ASSERT_NE(out, lines.end());
    EXPECT_LT(in, out);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix and ignores the text elsewhere in a line.
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("ERROR-", 0) == 0; }));
}

// ---- The OS call ------------------------------------------------------------

class TransportOsCall : public TransportTest {};

TEST_P(TransportOsCall, FailedOsCallGivesIoctlFailed) {
    TraceCapture trace;
    hxsim::FaultRule rule;
    rule.action = "os-error";
    rule.osError = EIO;
    sim_->AddFault(rule);
    const auto r = Send(kEntry, INT_CC_GET_DATA, 1, {1, 2, 3}, 16);
    EXPECT_EQ(r.status, HX_STATUS_IOCTL_FAILED);
    EXPECT_TRUE(std::all_of(r.response.begin(), r.response.end(), [](std::uint8_t v) { return v == kFill; }));
    // The number in the trace line is the error given to the rule, written in decimal.
    EXPECT_TRUE(HasLine(trace.Lines(), "DeviceIoControl() failed, Windows Error = " + std::to_string(EIO) + "\n"));
    // The simulator journals the request even though the OS call failed, with the failure recorded
    // beside it.
    const auto e = OnlyRequest();
    EXPECT_FALSE(e.osOk);
    EXPECT_EQ(e.osError, static_cast<std::uint32_t>(EIO));
    // The fault was used up: the next request goes through.
    EXPECT_EQ(Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200).status, 0u);
}

TEST_P(TransportOsCall, AnotherDriversPortRefusesTheRequest) {
    // Adding the entry succeeds; the refusal comes only when a request is sent through it.
    ScopedTableEntry other(6, 1);  // port 1 of the default set belongs to another driver
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(Send(6, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200).status, HX_STATUS_IOCTL_FAILED);
}

TEST_P(TransportOsCall, PortMissingFromTheDriverDoesNotOpen) {
    HX_UINT32 error = 0;
    EXPECT_EQ(OSD_OpenPortHandle(4, &error), OSD_INVALID_HANDLE);  // not in the device map
    // Only a nonzero error is required; the exact code is left open.
    EXPECT_NE(error, 0u);
}

// ---- Handles and arguments that never reach the driver -------------------------

struct HandleCase {
    HX_UINT32 handle;
    // 1 asks the transport to check the entry before use, 0 skips that check.
    HX_UINT32 checkHandle;
    HX_UINT32 expect;
};

class TransportHandle : public TransportTest {};

TEST_P(TransportHandle, BadHandlesAreRefusedWithoutCrashing) {
    // Out-of-range handles are refused with either flag. The closed entry kEntry + 1 shows the
    // difference: checked, it gives invalid handle; unchecked, it gets as far as the OS call and
    // gives ioctl failed.
    const HandleCase cases[] = {
        {130, 0, HX_STATUS_INVALID_HANDLE},        {130, 1, HX_STATUS_INVALID_HANDLE},
        {0xFFFFFFFF, 0, HX_STATUS_INVALID_HANDLE}, {0xFFFFFFFF, 1, HX_STATUS_INVALID_HANDLE},
        {100000, 0, HX_STATUS_INVALID_HANDLE},     {0, 1, HX_STATUS_INVALID_HANDLE},
        {kEntry + 1, 1, HX_STATUS_INVALID_HANDLE},  // a closed entry
        {129, 1, HX_STATUS_INVALID_HANDLE},         // the probe entry is not a handle
        // Unchecked, a closed entry in range reaches the OS, which refuses its handle.
        {kEntry + 1, 0, HX_STATUS_IOCTL_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "handle " << c.handle << " check " << c.checkHandle);
        const auto r = Send(c.handle, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {1, 2}, 200, 0, 0, c.checkHandle);
        EXPECT_EQ(r.status, c.expect);
        EXPECT_TRUE(std::all_of(r.response.begin(), r.response.end(), [](std::uint8_t v) { return v == kFill; }));
    }
    // This covers the unchecked closed entry as well: the OS call fails before a driver sees the
    // request.
    EXPECT_TRUE(sim_->Journal().empty());
}

TEST_P(TransportHandle, NullBuffersAndOversizedLengths) {
    std::uint8_t out[8];
    std::uint8_t in[4] = {};
    EXPECT_EQ(SRBWithHeaderDeviceIoControliSCSI(kEntry, INT_CC_GET_DATA, 1, nullptr, 4, out, 8, nullptr, 0, 0, 1),
              HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SRBWithHeaderDeviceIoControliSCSI(kEntry, INT_CC_GET_DATA, 1, in, 4, nullptr, 8, nullptr, 0, 0, 1),
              HX_STATUS_INVALID_PARAMETER);
    // A data area whose lengths do not fit the 32-bit fields cannot be built.
    EXPECT_EQ(SRBWithHeaderDeviceIoControliSCSI(kEntry, INT_CC_GET_DATA, 1, in, 4, out, 0xFFFFFFF0u, nullptr, 0, 0, 1),
              HX_STATUS_NO_MEMORY);
    EXPECT_TRUE(sim_->Journal().empty());
}

TEST_P(TransportHandle, IoctlChecksAndScanIoctlUsesTheProbeEntry) {
    sim_->AddFault(CannedReply(0, Pattern(8, 3)));
    std::uint8_t out[8] = {};
    HX_UINT32 returned = 0;
    EXPECT_EQ(OSD_Ioctl(kEntry, INT_CC_GET_DATA, 1, nullptr, 0, out, 8, &returned, 0, 0), 0u);
    EXPECT_EQ(returned, 8u);
    // There is no flag to pass here: the closed entry gives the same status as a transport call
    // with the check switched on.
    EXPECT_EQ(OSD_Ioctl(kEntry + 1, INT_CC_GET_DATA, 1, nullptr, 0, out, 8, &returned, 0, 0), HX_STATUS_INVALID_HANDLE);

    // OSD_ScanIoctl takes no handle, so the probe entry must be filled before the call and stay
    // alive until after it.
    ScopedTableEntry probe(kScratchProbeEntry, kAdapterPort);
    ASSERT_TRUE(probe.ok());
    // The requests above are already journalled, and OnlyRequest() below must find just the scan.
    sim_->ClearJournal();
    EXPECT_EQ(OSD_ScanIoctl(EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, nullptr, 0, out, 8, &returned, 2, 0), 0u);
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(OnlyRequest().instance, 2u);
}

// A TEST_P suite runs no tests until it is instantiated, so a new suite in this file needs its own
// line here.
INSTANTIATE_TEST_SUITE_P(Backends, TransportEnvelope, testing::Values(Backend::kInProcess, Backend::kDaemon), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, TransportCopy, testing::Values(Backend::kInProcess, Backend::kDaemon), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, TransportStatus, testing::Values(Backend::kInProcess, Backend::kDaemon), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, TransportOsCall, testing::Values(Backend::kInProcess, Backend::kDaemon), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, TransportHandle, testing::Values(Backend::kInProcess, Backend::kDaemon), BackendName);

}  // namespace
}  // namespace hxm::test
