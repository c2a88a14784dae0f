// The firmware mailbox: firmware state, NVRAM read and write, refused
// commands, and the probe's legacy-layout exchange on every adapter.
#include "simfw/simfw_support.h"

namespace hxsim::fw::test {
namespace {

// Mailbox commands go to simulated adapters in either record form, and the replies are read as
// registers followed by data from offset 64. Register 0 holds 0x4000 on success and 0x4005 on
// failure, with the failure code in register 1. Tables of cases drive the firmware-state and
// refusal tests, while the NVRAM tests read and write bytes by offset and count. A reply stays
// with its mailbox after the exchange, so a get works only once a command has been set on that
// same mailbox.
struct StateCase {
    const char* model;
    Form form;
    std::uint32_t register2;
};

class FirmwareState : public testing::TestWithParam<StateCase> {};

TEST_P(FirmwareState, RegistersCarryStateAndBoardIdentifier) {
    const auto& c = GetParam();
    auto adapter = MakeAdapterFor(c.model, {});
    const auto reply = Exchange(*adapter, c.form, MailboxBlock(0x69));
    EXPECT_EQ(Out(reply, 0), 0x4000u);
    EXPECT_EQ(Out(reply, 1), adapter->config().fwStateRegister1);
    EXPECT_EQ(Out(reply, 2), c.register2);
    EXPECT_EQ(Out(reply, 3), adapter->config().fwStateRegister3);
}

// For the vna and unknown boards the low 16 bits are the board identifier: 0x00050018 gives 0x18.
// The unknown board gives 0x0D, or 13, which lies outside the ranges 3 to 12 and 0x13 to 0x18 that
// model detection accepts.
INSTANTIATE_TEST_SUITE_P(Boards, FirmwareState,
                         testing::Values(StateCase{"vna6132", Form::Legacy16K, 0x00050001},
                                         StateCase{"vna6110", Form::Form64, 0x00050002},
                                         StateCase{"vna6162", Form::Legacy16K, 0x00050018},
                                         StateCase{"unknown-board-id", Form::Legacy16K, 0x0005000D},
                                         StateCase{"vne6b42", Form::Form64, 0x25},
                                         StateCase{"vne6d42", Form::Form64, 0x42}));

TEST(Probe, LegacyMailboxRecordIsAnsweredInTheLegacyLayoutOnEveryAdapter) {
    // The port probe: a 16400-byte record, data at 12, command 0x69; it counts
    // the port when the word at data offset 32 of the reply reads 0x4000.
    for (const char* model : {"vna6132", "vne6b42", "vne6c42", "vne6d42"}) {
        SCOPED_TRACE(model);
        auto adapter = MakeAdapterFor(model, {});
        const auto reply = Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x69));
        EXPECT_EQ(Out(reply, 0), 0x4000u);
    }
}

TEST(NvramRead, ChipTypeWordAndBoardParameters) {
    // The last argument picks the board's second port, so the port number and PCI function checked
    // below must read 1 and cannot pass on a zeroed field.
    auto adapter = MakeAdapterFor("vne6b42", {}, 0, 1);
    const auto& config = adapter->config();
    // The chip-type export: 4 bytes at offset 0.
    auto chip = Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x78, {1, 0, 0, 4}), 4);
    EXPECT_EQ(Out(chip, 0), 0x4000u);
    EXPECT_EQ(hxm::LoadLe32(chip.data(), 64), 0u);  // Gen2 boards keep no chip type text
    auto gen1 = MakeAdapterFor("vna6132", {});
    chip = Exchange(*gen1, Form::Legacy16K, MailboxBlock(0x78, {1, 0, 0, 4}), 4);
    EXPECT_EQ(Text(chip, 64, 4), "C132");

    // Reads 64 bytes from NVRAM offset 8. The fields fill them exactly: 16 of board name, three
    // 16-bit words, 6 of MAC, two 32-bit words and 28 of serial number.
    const auto p = Exchange(*adapter, Form::Form64, MailboxBlock(0x78, {1, 0, 8, 64}), 64);
    ASSERT_EQ(Out(p, 0), 0x4000u);
    EXPECT_EQ(Text(p, 64, 16), "VNE6B42");
    EXPECT_EQ(hxm::LoadLe16(p.data(), 64 + 16), 0x25);  // BoardId
    EXPECT_EQ(hxm::LoadLe16(p.data(), 64 + 18), 2);     // PhysPortCount
    EXPECT_EQ(hxm::LoadLe16(p.data(), 64 + 20), 1);     // BoardPortNum
    const auto mac = config.Mac();
    EXPECT_TRUE(std::equal(mac.begin(), mac.end(), p.begin() + 64 + 22));
    EXPECT_EQ(hxm::LoadLe32(p.data(), 64 + 28), 2u);  // NumIscsiPciFuncs
    EXPECT_EQ(hxm::LoadLe32(p.data(), 64 + 32), 1u);  // PCIFunction
    EXPECT_EQ(Text(p, 64 + 36, 28), config.board.serialNumber);
}

TEST(NvramRead, Gen1VpdSitsWhereTheBoardKeepsIt) {
    // 0x17A is not a multiple of four, so a read may start at an unaligned offset; it is the count
    // that must be whole words.
    for (auto [model, offset] : {std::pair{"vna6110", 0x17Au}, std::pair{"vna6122", 0x200u}}) {
        SCOPED_TRACE(model);
        auto adapter = MakeAdapterFor(model, {});
        const auto r = Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x78, {1, 0, offset, 0x80}), 0x80);
        ASSERT_EQ(Out(r, 0), 0x4000u);
        const std::vector<std::uint8_t> vpd(r.begin() + 64, r.end());
        const auto parsed = image::ParseVpd(vpd);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(parsed->endTag);
        EXPECT_TRUE(parsed->checksumOk);
        EXPECT_EQ(image::VpdValue(*parsed, "SN"), adapter->config().board.serialNumber);
    }
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must differ from case to case. The block is the command as sent, and the code is expected in
// register 1.
struct RefusalCase {
    const char* name;
    std::vector<std::uint8_t> block;
    std::uint32_t code;
};

class MailboxRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(MailboxRefusal, FailsWithCompletion4005AndACode) {
    auto adapter = MakeAdapterFor("vna6132", {});
    const auto reply = Exchange(*adapter, Form::Legacy16K, GetParam().block, 8);
    EXPECT_EQ(Out(reply, 0), mbx::kCommandError);
    EXPECT_EQ(Out(reply, 1), GetParam().code);
    EXPECT_NE(Out(reply, 1), 0u);  // a zero code would read as success
}

// Each block breaks one rule: the read at 0xFFFC would end at 0x10004, a count of 6 is not whole
// words, device 2 is not the 1 used elsewhere, and the write announces 8 bytes but brings none.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxRefusal,
    testing::Values(RefusalCase{"UnknownCommand", MailboxBlock(0x5A), mbx::kFailUnknownCommand},
                    RefusalCase{"ReadBeyondNvram", MailboxBlock(0x78, {1, 0, 0xFFFC, 8}), mbx::kFailParameter},
                    RefusalCase{"ReadCountNotWords", MailboxBlock(0x78, {1, 0, 8, 6}), mbx::kFailLength},
                    RefusalCase{"ReadWrongDevice", MailboxBlock(0x78, {2, 0, 8, 8}), mbx::kFailParameter},
                    RefusalCase{"WriteWithoutData", MailboxBlock(0x79, {1, 0, 0x300, 8}), mbx::kFailLength}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NvramWrite, WrittenBytesReadBackAndSurviveARestart) {
    hxm::test::TempDir dir("hxm_simfw_nvram");
    const std::vector<std::uint8_t> bytes = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02};
    {
        // The inner scope destroys this adapter before the next is built. Both use the same
        // directory and port number, so the second has to find what the first one left there.
        auto adapter = MakeAdapterFor("vna6122", dir.path(), 3);
        const auto w = Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x79, {1, 0, 0x300, 6}, bytes));
        ASSERT_EQ(Out(w, 0), 0x4000u);
    }
    auto adapter = MakeAdapterFor("vna6122", dir.path(), 3);
    // Six bytes were written, but a read must ask for whole words, hence 8. The byte after the
    // written ones must still be zero, which shows that the write stopped at its count.
    const auto r = Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x78, {1, 0, 0x300, 8}), 8);
    EXPECT_EQ(std::vector<std::uint8_t>(r.begin() + 64, r.begin() + 70), bytes);
    EXPECT_EQ(r[70], 0);
}

TEST(MailboxGet, BeforeAnyCommandIsAMailboxFailureAndRepeatsTheLastReply) {
    auto adapter = MakeAdapterFor("vne6c42", {});
    // False makes this a get, which carries no command and returns the reply kept from an earlier
    // set. Nothing is kept on a new adapter, so this check must come before the exchange below.
    EXPECT_EQ(Passthru(*adapter, false, Record(Form::Form64, 0x83000000, 64)).status, drv::kMailboxFailed);
    Exchange(*adapter, Form::Form64, MailboxBlock(0x69));
    const auto again = Passthru(*adapter, false, Record(Form::Form64, 0x83000000, 64));
    EXPECT_EQ(Out(ReplyData(again, Form::Form64, 64), 0), 0x4000u);
    // The second mailbox keeps its own reply.
    EXPECT_EQ(Passthru(*adapter, false, Record(Form::Form64, 0x8D000000, 64)).status, drv::kMailboxFailed);
    // A set shorter than the registers is malformed.
    EXPECT_EQ(Passthru(*adapter, true, Record(Form::Form64, 0x83000000, 16)).status, drv::kInvalidParameter);
}

TEST(MailboxFault, InjectedFailureMatchesTheCommandByte) {
    // The adapter gets a pointer to this injector. Declaring it first means it is destroyed last
    // and outlives the adapter.
    FaultInjector faults;
    FaultRule rule;
    rule.action = kActionMailboxFail;
    // The rule matches on the mailbox command byte, and its code is what the failed reply must
    // carry in register 1.
    rule.args = {{"mailbox", 0x78}, {"code", 0x2B}};
    faults.Add(rule);
    auto adapter = MakeAdapterFor("vna6132", {}, 0, 0, &faults);
    // 0x69 is not the command of the rule: it runs, and the rule stays.
    EXPECT_EQ(Out(Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x69)), 0), 0x4000u);
    const auto failed = Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x78, {1, 0, 0, 4}), 4);
    EXPECT_EQ(Out(failed, 0), 0x4005u);
    EXPECT_EQ(Out(failed, 1), 0x2Bu);
    // The rule is used up by one failure, so the same read now succeeds.
    EXPECT_EQ(Out(Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x78, {1, 0, 0, 4}), 4), 0), 0x4000u);
}

}  // namespace
}  // namespace hxsim::fw::test
