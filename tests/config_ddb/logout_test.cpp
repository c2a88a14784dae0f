// Session logout: the forced mailbox logout and the watched logout with its
// passes and pauses on the virtual clock.
#include <gtest/gtest.h>

#include "config/logout.h"
#include "ddb_fixture.h"

namespace hxm::ddbtest {
namespace {

constexpr HX_UINT32 kTid = 21;

// A port with an active session on kTid.
class Logout : public ::testing::Test {
protected:
    void SetUp() override {
        DDB_ENTRY e = Target("iqn.session");
        e.SetDDBRAMOnlyFlag = 1;
        ASSERT_EQ(HXSetDDBEntry(kHandle, &e, kTid), 0u);
        port_.ClearJournal();
        slept_ = SleptMs();
    }
    void Hold(int releases) {
        port_.AddFault(DdbPort::DeviceRule("session-hold", {{"tid", kTid}, {"releases", releases}}));
    }
    std::uint64_t Slept() const { return SleptMs() - slept_; }
    HX_UINT32 State() {
        DDB_ENTRY got{};
        EXPECT_EQ(HXGetDDBEntry(kHandle, &got, kTid), 0u);
        return got.State;
    }
    static LOGOUT_REQ Request(HX_UINT16 option, HX_INT8 retries) {
        LOGOUT_REQ r{};
        r.TID = kTid;
        r.ConnectionId = 0x1234;
        r.LogoutOption = option;
        r.RetryCount = retries;
        return r;
    }

    DdbPort port_;
    std::uint64_t slept_ = 0;
};

TEST_F(Logout, SessionEndingAtOnceNeedsNoPause) {
    LOGOUT_REQ r = Request(0, 0);
    EXPECT_EQ(HXSendiSCSILogout(kHandle, &r), 0u);
    EXPECT_EQ(Slept(), 0u);
    const auto requests = port_.Requests();
    ASSERT_GE(requests.size(), 1u);
    const Sent& drv = requests.front();
    EXPECT_EQ(drv.command, INT_CC_LOGOUT_ISCSI);
    EXPECT_EQ(drv.instance, kTid);
    ASSERT_EQ(drv.data.size(), 12u);
    EXPECT_EQ(LoadLe16(drv.data.data(), 0), kTid);
    EXPECT_EQ(LoadLe16(drv.data.data(), 2), 0x1234);
    EXPECT_EQ(LoadLe32(drv.data.data(), 4), 4u);
    EXPECT_EQ(LoadLe32(drv.data.data(), 8), 0u);
    EXPECT_EQ(State(), 0u);
}

TEST_F(Logout, NegativeBudgetSendsOneRequestAndReturns) {
    Hold(-1);
    LOGOUT_REQ r = Request(0, -1);
    EXPECT_EQ(HXSendiSCSILogout(kHandle, &r), 0u);
    const auto requests = port_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, INT_CC_LOGOUT_ISCSI);
    EXPECT_EQ(Slept(), 0u);
}

struct PassCase {
    const char* name;
    int releases;       // requests the session ignores; -1 never ends
    HX_INT8 budget;
    HX_UINT32 want;
    std::uint64_t sleptMs;
};

class LogoutPasses : public Logout, public ::testing::WithParamInterface<PassCase> {};

// An enabled entry takes the driver's road: the first pass updates the
// driver's entry, then each pass pauses and sends the driver's logout again.
// The first request of all is the driver logout before the loop.
TEST_P(LogoutPasses, WatchLoop) {
    const PassCase& c = GetParam();
    Hold(c.releases);
    LOGOUT_REQ r = Request(0, c.budget);
    EXPECT_EQ(HXSendiSCSILogout(kHandle, &r), c.want);
    EXPECT_EQ(Slept(), c.sleptMs);
    EXPECT_EQ(port_.Count(EXT_CC_SET_DATA), c.sleptMs == 0 ? 0u : 1u) << "the driver's entry is updated once";
    EXPECT_EQ(State() == 0, c.want == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, LogoutPasses,
    ::testing::Values(PassCase{"freeAfterThreePasses", 3, 0, 0, 3 * 1500},
                      PassCase{"freeInTheLastPass", 10, 0, 0, 10 * 1500},
                      PassCase{"neverFreeDefaultBudget", -1, 0, HX_STATUS_DDB_LOGOUT_ATTEMPT_FAILED, 10 * 1500},
                      PassCase{"neverFreeBudgetTwo", -1, 2, HX_STATUS_DDB_LOGOUT_ATTEMPT_FAILED, 2 * 1500},
                      PassCase{"oneTooManyForTheBudget", 4, 3, HX_STATUS_DDB_LOGOUT_ATTEMPT_FAILED, 3 * 1500}),
    [](const auto& info) { return std::string(info.param.name); });

// A disabled entry takes the mailbox road: a logout and a free per pass.
TEST_F(Logout, DisabledEntryUsesMailboxLogoutAndFree) {
    DDB_ENTRY e = Target("iqn.disabled");
    e.SetDDBRAMOnlyFlag = 1;
    e.Options = DDB_DISABLED;
    // Written straight to RAM; the firmware keeps a session on it for the test.
    ASSERT_EQ(HXSetDDBEntry(kHandle, &e, kTid), 0u);
    Hold(-1);
    port_.ClearJournal();
    LOGOUT_REQ r = Request(0, 2);
    EXPECT_EQ(HXSendiSCSILogout(kHandle, &r), HX_STATUS_DDB_LOGOUT_ATTEMPT_FAILED);
    std::vector<std::uint32_t> commands;
    for (const auto& m : port_.MailboxCommands()) commands.push_back(m.reg(0));
    // read, (logout, free, read) per pass
    EXPECT_EQ(commands, (std::vector<std::uint32_t>{0x64, 0x56, 0x31, 0x64, 0x56, 0x31, 0x64}));
    for (const auto& m : port_.MailboxCommands()) {
        if (m.reg(0) != 0x56) continue;
        EXPECT_EQ(m.reg(1), kTid);
        EXPECT_EQ(m.reg(2), 0x34u) << "the low byte of the connection word";
        EXPECT_EQ(m.reg(3), 4u);
    }
}

TEST_F(Logout, ForcedLogout) {
    LOGOUT_REQ r = Request(0x8000, 0);
    EXPECT_EQ(HXSendiSCSILogout(kHandle, &r), 0u);
    const auto cmds = port_.MailboxCommands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].reg(0), 0x56u);
    EXPECT_EQ(cmds[0].reg(3), 0u);
    EXPECT_EQ(Slept(), 0u);
    EXPECT_EQ(State(), 0u);
}

TEST_F(Logout, ForcedLogoutThatTheFirmwareRefuses) {
    Hold(-1);
    LOGOUT_REQ r = Request(0x8000, 0);
    EXPECT_EQ(HXSendiSCSILogout(kHandle, &r), HX_STATUS_DDB_LOGOUT_ATTEMPT_FAILED);
    // Completed, but not accepted: 0x4000 is no forced logout either.
    port_.AddFault(DdbPort::DeviceRule("mailbox-fail", {{"mailbox", 0x56u}, {"completion", 0x4000u}}));
    EXPECT_EQ(HXSendiSCSILogout(kHandle, &r), HX_STATUS_DDB_LOGOUT_ATTEMPT_FAILED);
}

// An entry whose State cannot be read is not taken for logged out.
TEST_F(Logout, UnreadableEntryIsNoSuccess) {
    Hold(-1);
    port_.AddFault(DdbPort::DeviceRule("mailbox-fail", {{"mailbox", 0x64u}}, -1));
    LOGOUT_REQ r = Request(0, 2);
    EXPECT_EQ(HXSendiSCSILogout(kHandle, &r), HX_STATUS_DDB_LOGOUT_ATTEMPT_FAILED);
    EXPECT_EQ(Slept(), 2u * 1500);
}

TEST(LogoutRecord, DriverEntryRecordFromTheRamEntry) {
    DDB_ENTRY e = Target("iqn.record");
    e.Options = DDB_IPV6;
    const std::uint8_t linkLocal[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(e.TargetAddr.IPAddress, linkLocal, 16);
    e.Ddb026 = 0x1122;
    e.Ddb004 = 0x3344;
    e.State = 4;
    e.FlashDDBIndex = 9;
    std::memcpy(e.Ddb040, "alias", 5);
    std::uint8_t rec[kDrvDdbRecordSize] = {};
    BuildDrvDdbRecord(e, rec);
    EXPECT_EQ(LoadLe16(rec, 0x000), DDB_IPV6);
    EXPECT_EQ(LoadLe16(rec, 0x008), 0x1122);
    EXPECT_EQ(0, std::memcmp(rec + 0x090, linkLocal, 16));
    EXPECT_EQ(LoadLe16(rec, 0x0A0), 1) << "IPv6 by the entry's option, though byte 4 is zero";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 0x0A4)), "iqn.record");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 0x1A4)), "alias");
    EXPECT_EQ(LoadLe16(rec, 0x1D0), 0x3344);
    EXPECT_EQ(LoadLe32(rec, 0x1DC), 4u);
    EXPECT_EQ(LoadLe16(rec, 0x1E0), 9);
    e.Options = 0;
    BuildDrvDdbRecord(e, rec);
    EXPECT_EQ(LoadLe16(rec, 0x0A0), 0);
}

}  // namespace
}  // namespace hxm::ddbtest
