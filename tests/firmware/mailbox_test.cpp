// The mailbox exchange: registers as sent, the completion check, and the
// fallback to the 64 form when the first set fails.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/fw_test_port.h"
#include "firmware/mailbox.h"
#include "support/trace_capture.h"

namespace hxm::fwtest {
namespace {

// Exercises mailbox commands from the reply check on hand-built blocks, through register access by
// index, up to whole exchanges against a simulated port. In the exchange tests a fault rule, added
// before RunMailbox, makes a set or get fail or return a chosen reply. The result then tells which
// step failed, and the port's journal shows which requests went out, in what order and in which
// record form.
struct CheckCase {
    HX_UINT32 completion;
    HX_UINT32 reg1;
    HX_UINT32 expected;
    bool failureLine;
};

TEST(CheckPassthruStatus, CompletionWords) {
    // Register 1 counts only when the completion is a failure: 0x2B is ignored beside 0x4000 and
    // 0x1000 but becomes the return value beside 0x4005.
    const CheckCase cases[] = {
        {0x4000, 0, 0, false},
        {0x4000, 0x2B, 0, false},
        {0x1000, 0x2B, 0, false},
        {0x4005, 0x2B, 0x2B, true},
        {0x0000, 0x07, 0x07, true},
        // A failure that leaves register 1 at 0 is still a failure.
        {0x4005, 0, HX_STATUS_MAILBOX_FAILED, true},
    };
    for (const auto& c : cases) {
        // Created anew for each case, so the comparison below sees the lines of one call.
        test::TraceCapture trace(HX_TRACE_ERROR | HX_TRACE_EXACT_LEVEL);
        const auto reply = MailboxReply(c.completion, c.reg1);
        EXPECT_EQ(vnutil_checkPassthruStatus(reply.data()), c.expected) << std::hex << c.completion;
        const auto lines = trace.Lines();
        if (c.failureLine) {
            char expected[128];
            // The line carries the completion word, not the returned value. With %#x a zero prints
            // as plain 0, so the 0x0000 case expects "= 0" and the 0x4005 case "= 0x4005".
            std::snprintf(expected, sizeof(expected),
                          "Enter: vnutil_checkPassthruStatus, DataPassthru failed, fwReturnCode, retValue = %#x\n",
                          c.completion);
            EXPECT_EQ(lines, std::vector<std::string>{expected});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(CheckPassthruStatus, NullReplyIsNotSuccess) {
    test::TraceCapture trace(HX_TRACE_ERROR | HX_TRACE_EXACT_LEVEL);
    EXPECT_EQ(vnutil_checkPassthruStatus(nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"Enter: vnutil_checkPassthruStatus, Null input \n"});
}

TEST(MailboxRegisters, ReadAndWriteByIndex) {
    std::vector<std::uint8_t> block(64, 0);
    SetMailboxInRegister(block.data(), 3, 0x11223344);
    SetMailboxInRegister(block.data(), 8, 0xFFFFFFFF);  // out of range: ignored
    EXPECT_EQ(LoadLe32(block.data(), 12), 0x11223344u);
    EXPECT_EQ(MailboxInRegister(block.data(), 3), 0x11223344u);
    StoreLe32(block.data(), 32 + 4 * 5, 0xABCD);
    EXPECT_EQ(MailboxOutRegister(block.data(), 5), 0xABCDu);
    // Input register 3 ends at byte 15 and output register 5 starts at 32 + 4 * 5 = 52, so the 36
    // bytes between must still be zero. A write that let index 8 through would land at byte 32 and
    // show up here.
    EXPECT_EQ(std::count(block.begin() + 16, block.begin() + 52, 0), 36);
}

class MailboxExchangeTest : public ::testing::Test {
protected:
    // Asks for no write or read data, so a 64-byte reply buffer is enough for its callers.
    static MailboxExchange StateCommand() {
        MailboxExchange x;
        x.in[0] = HX_MBX_GET_FW_STATE;
        return x;
    }
};

TEST_F(MailboxExchangeTest, SendsRegistersAndWriteDataThenGetsReply) {
    FwTestPort port(HX_MODEL_6B42);
    const std::vector<std::uint8_t> entry(20, 0x42);
    MailboxExchange x;
    x.in[0] = HX_MBX_SET_DDB;
    x.in[1] = 7;
    x.in[2] = 1;
    x.writeData = entry.data();
    x.writeLength = static_cast<HX_UINT32>(entry.size());
    x.readLength = 8;
    // The caller's buffer must hold the 64-byte register block plus readLength, here 64 + 8.
    std::vector<std::uint8_t> reply(72);
    const MailboxResult r = RunMailbox(port.handle(), x, reply.data());
    // Whether the firmware takes the entry is its own business; both requests went.
    EXPECT_NE(r.failed, MailboxStep::Set);
    EXPECT_NE(r.failed, MailboxStep::Get);
    // This model uses the 64 form from the first set, although no fallback was requested.
    EXPECT_TRUE(r.used64);

    const auto sent = port.Passthrus();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, INT_CC_SET_DATA);
    EXPECT_EQ(sent[0].offsetWord, HX_DATA_MAILBOX);
    EXPECT_EQ(sent[0].options, 0u);
    // 64 register bytes plus the 20 bytes of write data.
    EXPECT_EQ(sent[0].dataLen, 84u);
    ASSERT_EQ(sent[0].data.size(), 84u);
    EXPECT_EQ(LoadLe32(sent[0].data.data(), 0), HX_MBX_SET_DDB);
    EXPECT_EQ(LoadLe32(sent[0].data.data(), 4), 7u);
    EXPECT_EQ(LoadLe32(sent[0].data.data(), 8), 1u);
    // Registers 3 to 7 were never set, and the output half from byte 32 on must also go out as
    // zeros.
    EXPECT_TRUE(std::all_of(sent[0].data.begin() + 12, sent[0].data.begin() + 64, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(entry.begin(), entry.end(), sent[0].data.begin() + 64));
    EXPECT_EQ(sent[1].command, INT_CC_GET_DATA);
    EXPECT_EQ(sent[1].offsetWord, HX_DATA_MAILBOX);
    EXPECT_EQ(sent[1].dataLen, 72u);
}

TEST_F(MailboxExchangeTest, CompletionOfTheReply) {
    const struct {
        HX_UINT32 completion;
        HX_UINT32 reg1;
        MailboxStep failed;
        HX_UINT32 checkCode;
    } cases[] = {
        {0x4000, 0, MailboxStep::None, 0},
        {0x1000, 0, MailboxStep::None, 0},
        {0x4005, 0x2B, MailboxStep::Check, 0x2B},
        {0x4005, 0, MailboxStep::Check, HX_STATUS_MAILBOX_FAILED},
    };
    for (const auto& c : cases) {
        FwTestPort port(HX_MODEL_6B42);
        // The record has to be in the form the get uses, because the reply data starts at a
        // different offset in each. The rule matches the get alone, so the set still reaches the
        // simulated adapter.
        port.ReplyTo(INT_CC_GET_DATA, HX_DATA_MAILBOX, ReplyRecord(true, MailboxReply(c.completion, c.reg1)));
        std::vector<std::uint8_t> reply(64);
        const MailboxResult r = RunMailbox(port.handle(), StateCommand(), reply.data());
        // Both requests went through, so status stays 0 even when the completion is bad; the
        // failure shows in failed and checkCode.
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.failed, c.failed) << std::hex << c.completion;
        EXPECT_EQ(r.checkCode, c.checkCode);
        // The reply block reaches the caller even when the check fails, so its registers can still
        // be read.
        EXPECT_EQ(MailboxOutRegister(reply.data(), 1), c.reg1);
    }
}

TEST_F(MailboxExchangeTest, FailedGetIsReportedAsSuch) {
    FwTestPort port(HX_MODEL_6B42);
    // Only the get is made to fail, so the exchange gets past its set before stopping.
    port.FailNext(INT_CC_GET_DATA, HX_DATA_MAILBOX, hxsim::drv::kError);
    std::vector<std::uint8_t> reply(64);
    const MailboxResult r = RunMailbox(port.handle(), StateCommand(), reply.data());
    EXPECT_EQ(r.failed, MailboxStep::Get);
    EXPECT_NE(r.status, 0u);
}

TEST_F(MailboxExchangeTest, FallbackResendsTheSetIn64FormAndGetsInThatForm) {
    FwTestPort port(HX_MODEL_6110);
    // The rule is used up by the first set, which lets the resend in the other form succeed.
    port.FailNext(INT_CC_SET_DATA, HX_DATA_MAILBOX, hxsim::drv::kError);
    MailboxExchange x = StateCommand();
    x.useFallback = true;
    std::vector<std::uint8_t> reply(64);
    const MailboxResult r = RunMailbox(port.handle(), x, reply.data());
    EXPECT_EQ(r.failed, MailboxStep::None);
    EXPECT_TRUE(r.used64);

    const auto sent = port.Passthrus();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].command, INT_CC_SET_DATA);
    EXPECT_EQ(sent[0].recordSize, kPassthruLegacySize);
    // The journal also records requests answered by a fault rule, which is why the failed set
    // counts among the three.
    EXPECT_FALSE(sent[0].fault.empty());
    EXPECT_EQ(sent[1].command, INT_CC_SET_DATA);
    EXPECT_EQ(sent[1].recordSize, kPassthru64Size);
    // The resend carries the same register block; only the record around it changes.
    EXPECT_EQ(sent[1].data, sent[0].data);
    EXPECT_EQ(sent[2].command, INT_CC_GET_DATA);
    // The get follows the form of the set that succeeded, not the form first chosen for the model.
    EXPECT_EQ(sent[2].recordSize, kPassthru64Size);
}

TEST_F(MailboxExchangeTest, WithoutFallbackOrWhenBothSetsFailTheSetStatusIsTheResult) {
    for (const bool fallback : {false, true}) {
        FwTestPort port(HX_MODEL_6110);
        // With fallback there are two sets to fail, so the rule must last for two uses; with one,
        // the resend would succeed.
        port.FailNext(INT_CC_SET_DATA, HX_DATA_MAILBOX, hxsim::drv::kError, fallback ? 2 : 1);
        MailboxExchange x = StateCommand();
        x.useFallback = fallback;
        std::vector<std::uint8_t> reply(64);
        const MailboxResult r = RunMailbox(port.handle(), x, reply.data());
        EXPECT_EQ(r.failed, MailboxStep::Set);
        EXPECT_NE(r.status, 0u);
        const auto sent = port.Passthrus();
        // No get follows a failed set, so the journal holds just the sets that were tried.
        ASSERT_EQ(sent.size(), fallback ? 2u : 1u);
        EXPECT_EQ(sent.back().command, INT_CC_SET_DATA);
    }
}

TEST_F(MailboxExchangeTest, FirstSetSucceedingKeepsTheChosenForm) {
    FwTestPort port(HX_MODEL_6110);
    MailboxExchange x = StateCommand();
    x.useFallback = true;
    std::vector<std::uint8_t> reply(64);
    const MailboxResult r = RunMailbox(port.handle(), x, reply.data());
    EXPECT_EQ(r.failed, MailboxStep::None);
    // Allowing the fallback does not change the form by itself; it takes a failed set to do that.
    EXPECT_FALSE(r.used64);
    const auto sent = port.Passthrus();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].recordSize, kPassthruLegacySize);
    EXPECT_EQ(sent[1].recordSize, kPassthruLegacySize);
}

TEST_F(MailboxExchangeTest, OversizedDataIsRefusedWithoutSending) {
    FwTestPort port(HX_MODEL_6B42);
    MailboxExchange x = StateCommand();
    // In 32 bits the sum would come out as 0x30, or 48, which would pass for a small request.
    x.readLength = 0xFFFFFFF0u;  // 64 + this would wrap
    std::vector<std::uint8_t> reply(64);
    const MailboxResult r = RunMailbox(port.handle(), x, reply.data());
    // The refusal is reported as a failed set although no request was made, as the empty journal
    // below confirms.
    EXPECT_EQ(r.failed, MailboxStep::Set);
    EXPECT_EQ(r.status, HX_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(port.Journal().empty());
}

}  // namespace
}  // namespace hxm::fwtest
