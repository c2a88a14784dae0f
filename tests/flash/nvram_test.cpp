// The NVRAM read through the read-NVRAM mailbox command, and the
// firmware-image area reads.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/mailbox.h"
#include "flash/flash_test_util.h"
#include "ground/export_frame.h"
#include "support/trace_capture.h"

namespace hxm::fwtest {
namespace {

// Exercises two kinds of read on simulated adapters and checks both what is sent and what lands in
// the caller's memory. vnutil_GetHBA_NVRAM sends a mailbox command with a SET_DATA request and
// fetches the answer with a GET_DATA request; vnutil_GetFLASH sends a single GET_DATA record whose
// fields depend on the area and the model. Replies and faults are queued on the port before the
// call, and the recorded requests are examined afterwards. Buffers prefilled with 0xEE reveal any
// byte the call should have left alone.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Nvram, ReadRoundsTheCountUpAndReturnsWhatWasAsked) {
    FwTestPort port(HX_MODEL_6110);
    const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    port.ReplyTo(INT_CC_GET_DATA, HX_DATA_MAILBOX, ReplyRecord(false, MailboxReply(0x4000, 0, data)));
    // Six bytes are asked for, eight travel and six are copied, so the last four bytes of this
    // ten-byte buffer must keep 0xEE.
    std::vector<std::uint8_t> buffer(10, 0xEE);
    ASSERT_EQ(vnutil_GetHBA_NVRAM(port.handle(), buffer.data(), 6, 0x10), 0u);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 0xEE, 0xEE}));

    const auto sent = port.Passthrus();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, INT_CC_SET_DATA);
    EXPECT_EQ(sent[0].recordSize, kPassthruLegacySize);
    EXPECT_EQ(sent[0].dataLen, 64u);
    const std::uint8_t* regs = sent[0].data.data();
    EXPECT_EQ(MailboxInRegister(regs, 0), HX_MBX_READ_NVRAM);
    EXPECT_EQ(MailboxInRegister(regs, 1), 1u);
    EXPECT_EQ(MailboxInRegister(regs, 2), 0u);
    EXPECT_EQ(MailboxInRegister(regs, 3), 0x10u);
    EXPECT_EQ(MailboxInRegister(regs, 4), 8u);
    EXPECT_EQ(sent[1].command, INT_CC_GET_DATA);
    // This equals the 64 bytes of the mailbox request plus the 8 rounded data bytes; the unrounded
    // count would give 70.
    EXPECT_EQ(sent[1].dataLen, 72u);
}

TEST(Nvram, ReadsTheAdaptersNvram) {
    FwTestPort port(HX_MODEL_6110);
    std::vector<std::uint8_t> eight(8), six(6);
    // No reply is queued here, so the simulator answers by itself, and the rounded six-byte read
    // must agree with the plain eight-byte one.
    ASSERT_EQ(vnutil_GetHBA_NVRAM(port.handle(), eight.data(), 8, 0x20), 0u);
    ASSERT_EQ(vnutil_GetHBA_NVRAM(port.handle(), six.data(), 6, 0x20), 0u);
    EXPECT_TRUE(std::equal(six.begin(), six.end(), eight.begin()));
}

TEST(Nvram, Gen2ReadsOnlyTheBoardParameterBlock) {
    FwTestPort port(HX_MODEL_6B42);
    // Another thread holds the access mutex: a read that took it would wait.
    std::promise<void> held;
    std::promise<void> done;
    // The guard lives in this lambda, so the mutex stays taken until done is signalled. EXPECT
    // rather than ASSERT lets held be signalled even if Acquire fails, so the test thread does not
    // hang waiting for it.
    std::thread holder([&] {
        AccessMutexGuard guard;
        EXPECT_EQ(guard.Acquire(), 0u);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    std::vector<std::uint8_t> buffer(8);
    auto call = std::async(std::launch::async, [&] { return vnutil_GetHBA_NVRAM(port.handle(), buffer.data(), 8, 0); });
    const bool returned = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Release and join come before the ASSERT, which returns on failure. Returning earlier would
    // destroy a joinable std::thread, which terminates the process, and the future from std::async
    // would block in its destructor while the read still waits for the mutex.
    done.set_value();
    holder.join();
    ASSERT_TRUE(returned);
    EXPECT_EQ(call.get(), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_TRUE(port.Journal().empty());

    // With the mutex free again, offset 8 is accepted where offset 0 was refused, and it reaches
    // register 3 unchanged.
    ASSERT_EQ(vnutil_GetHBA_NVRAM(port.handle(), buffer.data(), 8, 8), 0u);
    const auto sent = port.Passthrus();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].recordSize, kPassthru64Size);
    EXPECT_EQ(MailboxInRegister(sent[0].data.data(), 3), 8u);
}

TEST(Nvram, TracesEntryAndExit) {
    FwTestPort port(HX_MODEL_6110);
    std::vector<std::uint8_t> buffer(4);
    test::TraceCapture trace;
    ASSERT_EQ(vnutil_GetHBA_NVRAM(port.handle(), buffer.data(), 4, 0), 0u);
    const auto lines = trace.Lines();
    EXPECT_TRUE(HasLine(lines, "Enter: vnutil_GetHBA_NVRAM\n"));
    EXPECT_TRUE(HasLine(lines, "Exit: vnutil_GetHBA_NVRAM, rc=0x0\n"));
}

TEST(Nvram, FallbackSendsTheSetAgainIn64Form) {
    FwTestPort port(HX_MODEL_6110);
    // One fault fails only the legacy SET. The repeat in the 64 form gets through and the GET then
    // uses the form that worked, which makes three requests.
    port.FailNext(INT_CC_SET_DATA, HX_DATA_MAILBOX, hxsim::drv::kError);
    std::vector<std::uint8_t> buffer(4);
    ASSERT_EQ(vnutil_GetHBA_NVRAM(port.handle(), buffer.data(), 4, 0), 0u);
    const auto sent = port.Passthrus();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].recordSize, kPassthruLegacySize);
    EXPECT_EQ(sent[1].command, INT_CC_SET_DATA);
    EXPECT_EQ(sent[1].recordSize, kPassthru64Size);
    EXPECT_EQ(sent[2].command, INT_CC_GET_DATA);
    EXPECT_EQ(sent[2].recordSize, kPassthru64Size);
}

TEST(Nvram, SetFailingInBothForms) {
    FwTestPort port(HX_MODEL_6110);
    // Two uses cover the legacy try and its repeat in the 64 form. No GET may follow, so two
    // requests are all that is sent.
    port.FailNext(INT_CC_SET_DATA, HX_DATA_MAILBOX, hxsim::drv::kError, 2);
    std::vector<std::uint8_t> buffer(4, 0xEE);
    test::TraceCapture trace(HX_TRACE_ERROR | HX_TRACE_EXACT_LEVEL);
    const HX_UINT32 rc = vnutil_GetHBA_NVRAM(port.handle(), buffer.data(), 4, 0);
    EXPECT_NE(rc, 0u);
    char a[96], b[96];
    std::snprintf(a, sizeof(a), "Error: HXGetHBA_NVRAM, set passthru failed, statusRet = %#x\n", rc);
    std::snprintf(b, sizeof(b), "HXM: Get NVRAM read mbx failed! statusRet: %x \n", rc);
    const auto lines = trace.Lines();
    EXPECT_TRUE(HasLine(lines, a));
    EXPECT_TRUE(HasLine(lines, b));
    EXPECT_EQ(port.Passthrus().size(), 2u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(4, 0xEE));
}

TEST(Nvram, FailedCompletionIsAnErrorAndCopiesNothing) {
    FwTestPort port(HX_MODEL_6110);
    // The GET itself succeeds here; the failure lies in the mailbox status, 0x4005 where the
    // successful read above has 0x4000. The nines in the reply must not reach the buffer.
    port.ReplyTo(INT_CC_GET_DATA, HX_DATA_MAILBOX, ReplyRecord(false, MailboxReply(0x4005, 0x2B, {9, 9, 9, 9})));
    std::vector<std::uint8_t> buffer(4, 0xEE);
    test::TraceCapture trace(HX_TRACE_ERROR | HX_TRACE_EXACT_LEVEL);
    EXPECT_EQ(vnutil_GetHBA_NVRAM(port.handle(), buffer.data(), 4, 0), HX_STATUS_MAILBOX_FAILED);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(4, 0xEE));
    EXPECT_TRUE(HasLine(trace.Lines(), "Error: HXGetHBA_NVRAM, get passthru failed, failureCode = 0x2b\n"));
}

TEST(Nvram, BadArguments) {
    FwTestPort port(HX_MODEL_6110);
    EXPECT_EQ(vnutil_GetHBA_NVRAM(port.handle(), nullptr, 4, 0), HX_STATUS_INVALID_PARAMETER);
    std::vector<std::uint8_t> buffer(4);
    // Rounding this count up to a multiple of four would need 0x100000000, which wraps to 0 in 32
    // bits, so the count has to be refused before anything is sent.
    EXPECT_EQ(vnutil_GetHBA_NVRAM(port.handle(), buffer.data(), 0xFFFFFFFFu, 0), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vnutil_GetHBA_NVRAM(kAdapterTableSize, buffer.data(), 4, 0), HX_STATUS_INVALID_HANDLE);
    EXPECT_TRUE(port.Journal().empty());
}

// Firmware-image areas: the area number in Selector picks what is sent.
struct AreaCase {
    HX_UINT32 area;
    HX_UINT32 typeOffset;
    HX_UINT32 sentSelector;
    HX_UINT32 sentOffset;
    HX_UINT32 sentDataLen;
};

class FirmwareImageArea : public ::testing::TestWithParam<HX_UINT32> {};

// What the caller asks for is not always what goes out: area 5 is sent as Selector 2, and area 2
// becomes Selector 3 with another offset and 132 bytes instead of 16384.
const AreaCase kAreas[] = {
    {1, HX_DATA_FW_IMAGE1, 1, HX_DATA_FW_IMAGE1, 16384},
    {5, HX_DATA_FW_IMAGE2, 2, HX_DATA_FW_IMAGE2, 16384},
    {2, HX_DATA_FW_IMAGE1, 3, HX_DATA_SYS_INFO_3, 132},
};

TEST_P(FirmwareImageArea, RecordAsSentAndReplyCopiedBack) {
    // The legacy layout has 16384 data bytes from offset 12, which puts Options at 12 + 16384 =
    // 16396. The layout used for the other model has Options at 12 and data from 16.
    const bool gen2 = GetParam() != HX_MODEL_6110;
    for (const auto& c : kAreas) {
        SCOPED_TRACE(c.area);
        // A new port for each area keeps the journal at exactly one request per call.
        FwTestPort port(GetParam());
        // The reply: Selector 1, data bytes, Options 0x77, in the layout of the request.
        std::vector<std::uint8_t> reply(kPassthruLegacySize, 0);
        StoreLe32(reply.data(), 0, 1);
        StoreLe32(reply.data(), gen2 ? 12 : 16396, 0x77);
        for (int i = 0; i < 32; ++i) reply[(gen2 ? 16 : 12) + i] = static_cast<std::uint8_t>(0xA0 + i);
        // The reply is keyed on the offset that goes out; with c.typeOffset it would miss the
        // request for area 2.
        port.ReplyTo(INT_CC_GET_DATA, c.sentOffset, reply);

        std::vector<std::uint8_t> record(kPassthruLegacySize, 0);
        StoreLe32(record.data(), 0, c.area);
        StoreLe32(record.data(), 8, c.typeOffset);
        StoreLe32(record.data(), 16396, 0x55);
        ASSERT_EQ(vnutil_GetFLASH(port.handle(), record.data()), 0u);

        const auto journal = port.Journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].command, INT_CC_GET_DATA);
        EXPECT_EQ(journal[0].subCode, 1u);
        EXPECT_EQ(journal[0].reqLen, kPassthruLegacySize);
        EXPECT_EQ(journal[0].respCapacity, kPassthruLegacySize);
        const std::uint8_t* sent = journal[0].request.data() + HX_IOCTL_DATA_OFFSET;
        EXPECT_EQ(LoadLe32(sent, 0), c.sentSelector);
        // The caller left this field 0, so the length seen here was filled in by the call.
        EXPECT_EQ(LoadLe32(sent, 4), c.sentDataLen);
        EXPECT_EQ(LoadLe32(sent, 8), c.sentOffset);
        EXPECT_EQ(LoadLe32(sent, gen2 ? 12 : 16396), 0x55u);  // Options where the layout puts it

        // Back in the legacy layout whatever was sent.
        EXPECT_EQ(LoadLe32(record.data(), 0), 1u);
        EXPECT_EQ(LoadLe32(record.data(), 16396), 0x77u);
        EXPECT_EQ(record[12], 0xA0);
        // This is the last of the 32 pattern bytes; for the second model it has moved from 16 + 31
        // to 12 + 31.
        EXPECT_EQ(record[12 + 31], 0xA0 + 31);
    }
}

INSTANTIATE_TEST_SUITE_P(Series, FirmwareImageArea, ::testing::Values(HX_MODEL_6110, HX_MODEL_6B42));

TEST(FirmwareImageAreaRefusals, AreasAndReplies) {
    FwTestPort port(HX_MODEL_6110);
    std::vector<std::uint8_t> record(kPassthruLegacySize, 0);
    test::TraceCapture trace;
    EXPECT_EQ(vnutil_GetFLASH(port.handle(), nullptr), HX_STATUS_UNSUPPORTED_IOCTL);
    for (const HX_UINT32 area : {3u, 4u, 0u, 6u}) {
        StoreLe32(record.data(), 0, area);
        EXPECT_EQ(vnutil_GetFLASH(port.handle(), record.data()), HX_STATUS_UNSUPPORTED_IOCTL) << area;
    }
    EXPECT_TRUE(port.Journal().empty());
    const auto lines = trace.Lines();
    EXPECT_TRUE(HasLine(lines, "vnutil_GetFLASH: Null parameter\n"));
    EXPECT_TRUE(HasLine(lines, "vnutil_GetFLASH() failed, invalid area type = 0x6\n"));
    // Area 3 is refused with the same status as area 6, but without this trace line.
    EXPECT_FALSE(HasLine(lines, "vnutil_GetFLASH() failed, invalid area type = 0x3\n"));

    // A reply whose Selector is not 1, 2 or 5 is refused.
    std::vector<std::uint8_t> reply(kPassthruLegacySize, 0);
    StoreLe32(reply.data(), 0, 3);
    port.ReplyTo(INT_CC_GET_DATA, HX_DATA_FW_IMAGE1, reply);
    StoreLe32(record.data(), 0, 1);
    StoreLe32(record.data(), 8, HX_DATA_FW_IMAGE1);
    EXPECT_EQ(vnutil_GetFLASH(port.handle(), record.data()), HX_STATUS_UNSUPPORTED_IOCTL);

    port.FailNext(INT_CC_GET_DATA, HX_DATA_FW_IMAGE1, hxsim::drv::kError);
    // The record is both input and output of the call, so Selector and offset are set again before
    // it is reused.
    StoreLe32(record.data(), 0, 1);
    StoreLe32(record.data(), 8, HX_DATA_FW_IMAGE1);
    EXPECT_NE(vnutil_GetFLASH(port.handle(), record.data()), 0u);
}

}  // namespace
}  // namespace hxm::fwtest
