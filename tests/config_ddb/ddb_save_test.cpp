// Saving target entries: RAM and flash, flash only, reserved entries, the
// write decision and the failure flags, checked in the simulator's flash.
#include <gtest/gtest.h>

#include "ddb_fixture.h"

namespace hxm::ddbtest {
namespace {

// The tests save a DDB_ENTRY through the library's calls against a simulated port, then look at
// the journal of requests that were sent, at the entry bytes left in the simulated flash, or at
// both. Flash requests are told apart by the base in their offset word, kRawFlash or kRelFlash,
// and by direction. Where a test saves twice, the first save only sets the scene; clearing the
// journal or adding faults after it makes the checks apply to the second save.
constexpr std::uint32_t kRawFlash = 0x8E000000;
constexpr std::uint32_t kRelFlash = 0x8A000000;

// Gives 0 for an entry shorter than 512 bytes, so a missing entry fails a comparison with 0x9034
// instead of reading past the vector. A check for 0 therefore accepts a short entry as well as one
// without the cookie.
std::uint16_t Cookie(const std::vector<std::uint8_t>& entry) { return entry.size() >= 512 ? LoadLe16(entry.data(), 0x1FC) : 0; }

TEST(DdbSave, ActiveEntryGoesToRamAndFlash) {
    DdbPort port;
    DDB_ENTRY e = Target("iqn.2001-04.com.example:saved");
    ASSERT_EQ(HXSetDDBEntry(kHandle, &e, 5), 0u);

    const auto flash = port.FlashEntry(5);
    // Asserted before the raw reads below, which reach up to offset 0x1FF.
    ASSERT_EQ(flash.size(), 512u);
    EXPECT_EQ(Cookie(flash), 0x9034);
    EXPECT_EQ(LoadLe16(flash.data(), 0x1FE), 512);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(flash.data() + 0x0C0)), Name(e));

    // The decision read went through the relative method, the write raw with options 3.
    EXPECT_EQ(port.Passthrus(kRelFlash, false).size(), 1u);
    auto writes = port.Passthrus(kRawFlash, true);
    ASSERT_EQ(writes.size(), 1u);
    // The top byte of the offset word carries the method's base, so only the low 24 bits are
    // compared. Entry 5 begins 5 * 512 = 2560 past the region start.
    EXPECT_EQ(writes[0].offsetWord & 0xFFFFFF, port.TargetRegionStart() + 5 * 512);
    EXPECT_EQ(writes[0].options, 3u);
    EXPECT_EQ(writes[0].dataLen, 512u);
    EXPECT_EQ(port.Count(INT_CC_LOGOUT_ISCSI), 0u) << "an enabled entry is not logged out";
}

TEST(DdbSave, InactiveEntryIsRemovedFromFlashWithoutLogoutOrRamWrite) {
    DdbPort port;
    DDB_ENTRY e = Target("iqn.gone");
    ASSERT_EQ(HXSetDDBEntry(kHandle, &e, 4), 0u);
    ASSERT_EQ(Cookie(port.FlashEntry(4)), 0x9034);
    port.ClearJournal();

    // The first save put a cookie into entry 4, so this second save has something to remove.
    e.State = 0;
    ASSERT_EQ(HXSetDDBEntry(kHandle, &e, 4), 0u);
    EXPECT_EQ(Cookie(port.FlashEntry(4)), 0);
    EXPECT_TRUE(port.MailboxCommands().empty());
    EXPECT_EQ(port.Count(INT_CC_LOGOUT_ISCSI), 0u);
    // The removal is itself one raw write of the entry, after which the cookie reads 0.
    EXPECT_EQ(port.Passthrus(kRawFlash, true).size(), 1u);
}

TEST(DdbSave, InactiveReservedEntryNotInFlashStaysOut) {
    DdbPort port;
    DDB_ENTRY e = Target("iqn.reserved");
    e.State = 0;
    e.Options = DDB_DISABLED;
    ASSERT_EQ(HXSetDDBEntry(kHandle, &e, 6), 0u);
    EXPECT_TRUE(port.Passthrus(kRawFlash, true).empty());
    // The single relative read shows that flash was consulted before the write was dropped. Entry
    // 6 was not saved before, so there was nothing to remove.
    EXPECT_EQ(port.Passthrus(kRelFlash, false).size(), 1u);
}

TEST(DdbSave, SecondPortWritesIntoItsOwnHalf) {
    for (HX_UINT32 model : {HX_MODEL_6B42, HX_MODEL_6C42}) {
        SCOPED_TRACE(testing::Message() << "model 0x" << std::hex << model);
        DdbPort port({model, nullptr, 1});
        DDB_ENTRY e = Target("iqn.port1");
        ASSERT_EQ(HXSetDDBEntry(kHandle, &e, 2), 0u);
        auto writes = port.Passthrus(kRawFlash, true);
        ASSERT_EQ(writes.size(), 1u);
        // The second port's entries start 512 entries into the region: 512 * 512 = 262144, and
        // entry 2 adds 1024, which gives 263168 past the region start.
        EXPECT_EQ(writes[0].offsetWord & 0xFFFFFF, port.TargetRegionStart() + 512 * 512 + 2 * 512);
        EXPECT_EQ(Cookie(port.FlashEntry(2)), 0x9034);
    }
}

TEST(DdbSave, RelativeMethodWhenFeatureMask1AsksForIt) {
    DdbPort port;
    FeatureMask1 = 0x08;
    DDB_ENTRY e = Target("iqn.relative");
    ASSERT_EQ(HXSetDDBEntry(kHandle, &e, 3), 0u);
    EXPECT_TRUE(port.Passthrus(kRawFlash, true).empty());
    auto writes = port.Passthrus(kRelFlash, true);
    ASSERT_EQ(writes.size(), 1u);
    // Relative offsets count from entry 0, so the region start is not added here. Entry 3 gives
    // 0x600 and the whole word is 0x8A000600.
    EXPECT_EQ(writes[0].offsetWord, kRelFlash | (3 * 512));
    EXPECT_EQ(writes[0].options, 3u);
    EXPECT_EQ(Cookie(port.FlashEntry(3)), 0x9034) << "the relative method reaches the same flash entry";
}

TEST(DdbSave, FirstSeriesWritesTwiceRelative) {
    DdbPort port({HX_MODEL_6110});
    DDB_ENTRY e = Target("iqn.gen1");
    ASSERT_EQ(HXSetDDBEntry(kHandle, &e, 8), 0u);
    auto writes = port.Passthrus(kRelFlash, true);
    ASSERT_EQ(writes.size(), 2u);
    // The later series sends one write with options 3; here the same bits are spread over two
    // writes, 1 first and then 2.
    EXPECT_EQ(writes[0].options, 1u);
    EXPECT_EQ(writes[1].options, 2u);
    EXPECT_EQ(writes[1].offsetWord, kRelFlash | (8 * 512));
    // Read back through the relative method.
    DDB_ENTRY initial{};
    ASSERT_EQ(HXGetInitialDDBEntry(kHandle, &initial, 8, 0), 0u);
    EXPECT_EQ(Name(initial), Name(e));
}

TEST(DdbSave, RamOnlyRecordStaysOutOfFlash) {
    DdbPort port;
    DDB_ENTRY e = Target("iqn.ramonly");
    // The flag wins over both calls, even the flash-only one. They return 0 without so much as the
    // decision read.
    e.SetDDBRAMOnlyFlag = 1;
    EXPECT_EQ(HXSetDDBEntry(kHandle, &e, 9), 0u);
    EXPECT_EQ(HXSetDDBEntryFlashOnly(kHandle, &e, 9), 0u);
    EXPECT_TRUE(port.Passthrus(kRawFlash, true).empty());
    EXPECT_TRUE(port.Passthrus(kRelFlash, false).empty());
}

TEST(DdbSave, FlashOnlyTouchesNoRamEntry) {
    DdbPort port;
    DDB_ENTRY e = Target("iqn.flashonly");
    ASSERT_EQ(HXSetDDBEntryFlashOnly(kHandle, &e, 11), 0u);
    EXPECT_TRUE(port.MailboxCommands().empty());
    EXPECT_EQ(Cookie(port.FlashEntry(11)), 0x9034);
}

// A save that cannot reach flash says so instead of reporting success.
TEST(DdbSave, TargetIdOutsideTheFlashTable) {
    DdbPort port({HX_MODEL_6110});  // 64 flash entries, 512 in RAM
    DDB_ENTRY e = Target("iqn.beyond");
    // The flash table holds ids 0 to 63, so 64 is the first one refused, before any request goes
    // out.
    EXPECT_EQ(HXSetDDBEntryFlashOnly(kHandle, &e, 64), HX_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(port.Requests().empty());
    // Id 100 fits the RAM table but not the flash table. The RAM half is done and kept, and the
    // status names only the flash half.
    EXPECT_EQ(HXSetDDBEntry(kHandle, &e, 100), HX_STATUS_DDB_SAVE_FLASH_FAILED);
    EXPECT_EQ(port.MailboxCommands().size(), 1u) << "the RAM entry is still saved";
    EXPECT_TRUE(port.Passthrus(kRelFlash, true).empty());
}

TEST(DdbSave, DisabledActiveEntryIsLoggedOutFirst) {
    DdbPort port;
    DDB_ENTRY e = Target("iqn.disable");
    ASSERT_EQ(HXSetDDBEntry(kHandle, &e, 12), 0u);
    port.ClearJournal();
    e.Options |= DDB_DISABLED;
    ASSERT_EQ(HXSetDDBEntry(kHandle, &e, 12), 0u);
    const auto requests = port.Requests();
    ASSERT_FALSE(requests.empty());
    // Being at the front of the journal proves the order: the session is ended before the entry is
    // changed. The instance field carries the target id.
    EXPECT_EQ(requests.front().command, INT_CC_LOGOUT_ISCSI);
    EXPECT_EQ(requests.front().instance, 12);
    const auto cmds = port.MailboxCommands();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back().reg(0), 0x63u) << "the RAM write comes after the logout";
    DDB_ENTRY got{};
    ASSERT_EQ(HXGetDDBEntry(kHandle, &got, 12), 0u);
    // The unary plus passes a copy of the value, because EXPECT_EQ takes references and a packed
    // field cannot be bound to one.
    EXPECT_EQ(+got.State, 1u) << "assigned, no session";
}

struct FlagCase {
    const char* name;
    bool failLogout, failRam, failFlash;
    HX_UINT32 want;
};

class DdbSaveFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(DdbSaveFlags, FailuresCombineIntoTheStatus) {
    const FlagCase& c = GetParam();
    DdbPort port;
    DDB_ENTRY e = Target("iqn.flags");
    ASSERT_EQ(HXSetDDBEntry(kHandle, &e, 13), 0u);  // an active session
    e.Options |= DDB_DISABLED;
    // Faults are added only after the first save, so that one succeeds and leaves a session to log
    // out. With releases at -1 the session never ends.
    if (c.failLogout) port.AddFault(DdbPort::DeviceRule("session-hold", {{"tid", 13u}, {"releases", -1}}));
    if (c.failRam) port.AddFault(DdbPort::DeviceRule("mailbox-fail", {{"mailbox", 0x63u}}));
    if (c.failFlash) {
        hxsim::FaultRule rule;
        rule.action = "reply";
        rule.port = 0;
        rule.command = INT_CC_SET_DATA;
        rule.dataOffset = 8;
        // The rule matches only the raw write of entry 13, whose place is 13 * 512 = 0x1A00 past
        // the region start. Other set-data requests pass untouched.
        rule.dataWord = kRawFlash | (port.TargetRegionStart() + 13 * 512);
        rule.status = 1;
        rule.driverErrorCode = 12;
        port.AddFault(rule);
    }
    const std::uint64_t slept = SleptMs();
    EXPECT_EQ(HXSetDDBEntry(kHandle, &e, 13), c.want) << c.name;
    // A failing logout pauses between its attempts, so the clock is checked only where the logout
    // works.
    if (!c.failLogout) {
        EXPECT_EQ(SleptMs() - slept, 0u) << "the session ended at the first request";
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, DdbSaveFlags,
                         ::testing::Values(FlagCase{"none", false, false, false, 0},
                                           FlagCase{"logout", true, false, false, HX_STATUS_DDB_LOGOUT_FAILED},
                                           FlagCase{"ram", false, true, false, HX_STATUS_DDB_SAVE_RAM_FAILED},
                                           FlagCase{"flash", false, false, true, HX_STATUS_DDB_SAVE_FLASH_FAILED},
                                           FlagCase{"ram+flash", false, true, true, HX_STATUS_DDB_SAVE_RAM_FLASH_FAILED},
                                           FlagCase{"all", true, true, true, HX_STATUS_UNUSED_81}),
                         [](const auto& info) {
                             std::string s = info.param.name;
                             // Test names may hold only letters, digits and underscores, so
                             // "ram+flash" becomes "ram_flash".
                             for (char& ch : s) if (ch == '+') ch = '_';
                             return s;
                         });

TEST(DdbSave, ReservedEntryIsSavedDisabledAndTheRecordRestored) {
    DdbPort port;
    DDB_ENTRY e{};
    e.State = 1;
    e.FlashDDBIndex = 0xFFFF;
    // The record has no name, is active and is not disabled, which is the combination this call
    // acts on.
    ASSERT_EQ(HXSetRsvTIDDDBEntry(kHandle, &e, 14), 0u);
    EXPECT_EQ(e.Options & DDB_DISABLED, 0) << "the caller's record is given back as it was";
    const auto cmds = port.MailboxCommands();
    ASSERT_FALSE(cmds.empty());
    const Sent& set = cmds.back();
    EXPECT_EQ(set.reg(0), 0x63u);
    // The entry starts 64 bytes into the mailbox data and its options are the first word. The
    // disabled bit is set here although the caller's record does not show it afterwards.
    EXPECT_EQ(LoadLe16(set.data.data(), 64) & DDB_DISABLED, DDB_DISABLED);

    // Named, inactive or already disabled records, and first-series adapters: nothing happens.
    port.ClearJournal();
    DDB_ENTRY named = Target("iqn.named");
    EXPECT_EQ(HXSetRsvTIDDDBEntry(kHandle, &named, 15), 0u);
    DDB_ENTRY inactive{};
    EXPECT_EQ(HXSetRsvTIDDDBEntry(kHandle, &inactive, 15), 0u);
    DDB_ENTRY disabled{};
    disabled.State = 1;
    disabled.Options = DDB_DISABLED;
    EXPECT_EQ(HXSetRsvTIDDDBEntry(kHandle, &disabled, 15), 0u);
    // All three calls return 0, so only the empty journal tells a skipped save from a real one.
    EXPECT_TRUE(port.Requests().empty());
}

}  // namespace
}  // namespace hxm::ddbtest
