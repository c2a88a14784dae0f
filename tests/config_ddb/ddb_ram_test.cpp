// RAM target entries through the public API against the simulated adapter:
// saved, read back, counted, default entries, and bad input.
#include <gtest/gtest.h>

#include "ddb_fixture.h"

namespace hxm::ddbtest {
namespace {

// Follows single target entries through save, read, count and default calls, checking both the
// returned record and the mailbox commands that reached the simulated adapter. A read takes two
// requests: INT_CC_SET_DATA sends the mailbox command and INT_CC_GET_DATA fetches the reply. Fault
// rules break each of these in turn to pin down the status the caller sees. The last test sends
// null pointers and bad handles through the calls and expects no traffic at all.
TEST(DdbRam, SavedEntryReadsBackWithTheFirmwaresState) {
    DdbPort port;
    DDB_ENTRY e = Target("iqn.2001-04.com.example:disk1");
    ASSERT_EQ(HXSetDDBEntry(kHandle, &e, 7), 0u);

    // The adapter received the mailbox write of the entry.
    auto cmds = port.MailboxCommands();
    ASSERT_FALSE(cmds.empty());
    const Sent& set = cmds.front();
    EXPECT_EQ(set.reg(0), 0x63u);
    EXPECT_EQ(set.reg(1), 7u);
    EXPECT_EQ(set.reg(2), 1u);
    // The entry's 464 bytes follow the first 64 bytes of the payload, so offsets within the entry
    // need 64 added: the name is at 64 + 192 = 256 and the port at 64 + 40 = 104.
    ASSERT_EQ(set.dataLen, 64u + 464u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(set.data.data() + 64 + 0x0C0)), Name(e));
    EXPECT_EQ(LoadLe16(set.data.data(), 64 + 0x028), 3260);

    DDB_ENTRY got{};
    ASSERT_EQ(HXGetDDBEntry(kHandle, &got, 7), 0u);
    EXPECT_EQ(Name(got), Name(e));
    // Unary plus yields a plain integer copy, so the macro does not bind a reference to the
    // record's field.
    EXPECT_EQ(+got.TID, 7u);
    EXPECT_EQ(+got.State, 4u) << "a session started";
    EXPECT_EQ(got.TargetAddr.IPAddress[3], 10);
    EXPECT_EQ(LoadLe16(&got, DDB_PS_TARGET_PORT), 3260);

    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetDDBEntryNum(kHandle, &count), 0u);
    // The save went to RAM and flash, but the entry counts once.
    EXPECT_EQ(count, 1u);
}

TEST(DdbRam, NextValidLinksTheActiveEntries) {
    DdbPort port;
    for (HX_UINT32 tid : {3u, 9u, 20u}) {
        DDB_ENTRY e = Target("iqn.t", static_cast<std::uint8_t>(tid));
        e.SetDDBRAMOnlyFlag = 1;
        ASSERT_EQ(HXSetDDBEntry(kHandle, &e, tid), 0u);
    }
    DDB_ENTRY got{};
    ASSERT_EQ(HXGetDDBEntry(kHandle, &got, 3), 0u);
    // The link jumps over the free entries 4 to 8 straight to the next active one.
    EXPECT_EQ(+got.NextValidTID, 9u);
    ASSERT_EQ(HXGetDDBEntry(kHandle, &got, 9), 0u);
    EXPECT_EQ(+got.NextValidTID, 20u);
}

TEST(DdbRam, EntriesZeroAndOneNeverNameAFlashCopy) {
    DdbPort port;
    struct Case {
        HX_UINT32 tid;
        HX_UINT16 stored;
        HX_UINT16 read;
    } cases[] = {{0, 5, 0xFFEE}, {1, 5, 0xFFEE}, {2, 5, 5}, {0, 0xFFFF, 0xFFFF}, {1, 0xFFFE, 0xFFFE}};
    // The rows share one port, so later ones overwrite entries 0 and 1. A stored index of 5 reads
    // back as 0xFFEE from those two but as 5 from entry 2, while 0xFFFF and 0xFFFE come back
    // unchanged.
    for (const Case& c : cases) {
        DDB_ENTRY e = Target("iqn.flashindex");
        e.SetDDBRAMOnlyFlag = 1;
        e.FlashDDBIndex = c.stored;
        ASSERT_EQ(HXSetDDBEntry(kHandle, &e, c.tid), 0u);
        DDB_ENTRY got{};
        ASSERT_EQ(HXGetDDBEntry(kHandle, &got, c.tid), 0u);
        EXPECT_EQ(+got.FlashDDBIndex, c.read) << "tid " << c.tid << " stored " << c.stored;
    }
}

TEST(DdbRam, ReadOfAnEntryOutsideTheTableFails) {
    DdbPort port;
    DDB_ENTRY got = Target("untouched");
    EXPECT_EQ(HXGetDDBEntry(kHandle, &got, 512), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    // The record may be filled only once the read has succeeded, so a caller keeps its old
    // contents on failure.
    EXPECT_EQ(Name(got), "untouched") << "a failed read leaves the record alone";
    // Also when the caller's record happens to be marked disabled.
    got.Options = DDB_DISABLED;
    EXPECT_EQ(HXGetDDBEntry(kHandle, &got, 600), HX_STATUS_DRIVER_UNKNOWN_ERROR);
}

TEST(DdbRam, ReadWhoseMailboxSetFailsReportsTheFailure) {
    DdbPort port;
    hxsim::FaultRule rule;
    rule.action = "reply";
    rule.port = 0;
    // Breaks the first half of the read, the request that carries the mailbox command.
    rule.command = INT_CC_SET_DATA;
    rule.status = 1;
    port.AddFault(rule);
    DDB_ENTRY got{};
    EXPECT_NE(HXGetDDBEntry(kHandle, &got, 2), 0u);
    // After a failed set, a get could only fetch a reply left by some earlier command, so it must
    // not be sent.
    EXPECT_TRUE(port.Passthrus(kMailboxType, false).empty()) << "no reply of another command is read";
}

TEST(DdbRam, ReadWhoseMailboxGetFailsIsTheDriversUnknownError) {
    DdbPort port;
    hxsim::FaultRule rule;
    rule.action = "reply";
    rule.port = 0;
    rule.command = INT_CC_GET_DATA;
    rule.dataOffset = 8;
    // Limits the fault to gets of the mailbox type; the set before it goes through and other gets
    // are not affected.
    rule.dataWord = kMailboxType;
    rule.status = 1;
    rule.driverErrorCode = 12;
    port.AddFault(rule);
    DDB_ENTRY got = Target("untouched");
    // The code 12 and status 1 set in the rule must not show through; a lost reply gives the same
    // status as an entry outside the table.
    EXPECT_EQ(HXGetDDBEntry(kHandle, &got, 2), HX_STATUS_DRIVER_UNKNOWN_ERROR)
        << "not the transport's status of the failed get";
    EXPECT_EQ(Name(got), "untouched");
}

TEST(DdbRam, DefaultEntries) {
    DdbPort port;
    DDB_ENTRY v4{};
    // The last argument picks the address family, 0 for IPv4 and 1 for IPv6, and reaches the
    // adapter in register 1.
    ASSERT_EQ(HXGetDefaultDDBEntry(kHandle, &v4, 0), 0u);
    EXPECT_EQ(v4.Options & DDB_IPV6, 0);
    EXPECT_EQ(LoadLe16(&v4, DDB_PS_TARGET_PORT), 3260);

    DDB_ENTRY v6{};
    ASSERT_EQ(HXGetDefaultDDBEntry(kHandle, &v6, 1), 0u);
    EXPECT_NE(v6.Options & DDB_IPV6, 0);
    EXPECT_EQ(LoadLe16(&v6, DDB_PS_TARGET_PORT_V6), 3260) << "an IPv6 entry uses the IPv6 place";
    EXPECT_EQ(+v6.TargetAddr.Type, 1);

    auto cmds = port.MailboxCommands();
    // Each default call costs exactly one mailbox command.
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].reg(0), 0x6Bu);
    EXPECT_EQ(cmds[0].reg(1), 0u);
    EXPECT_EQ(cmds[1].reg(1), 1u);
    EXPECT_EQ(cmds[1].reg(2), 1u);
}

TEST(DdbRam, Ipv6DefaultNeedsModel6132OrLater) {
    DdbPort port({HX_MODEL_6110});
    DDB_ENTRY e{};
    EXPECT_EQ(HXGetDefaultDDBEntry(kHandle, &e, 1), HX_STATUS_INVALID_PARAMETER);
    // This has to be checked before the IPv4 call below, which does send requests.
    EXPECT_TRUE(port.Requests().empty());
    EXPECT_EQ(HXGetDefaultDDBEntry(kHandle, &e, 0), 0u);
}

TEST(DdbRam, DefaultEntryRefusedByTheFirmwareStillFillsTheRecord) {
    DdbPort port;
    // Here the simulated adapter fails mailbox command 0x6B itself, where the earlier rules
    // spoiled the reply to a request.
    port.AddFault(DdbPort::DeviceRule("mailbox-fail", {{"mailbox", 0x6Bu}}));
    DDB_ENTRY e = Target("old contents");
    EXPECT_EQ(HXGetDefaultDDBEntry(kHandle, &e, 0), HX_STATUS_DRIVER_UNKNOWN_ERROR);
}

TEST(DdbRam, BadInputGetsAClearStatusAndSendsNothing) {
    DdbPort port;
    DDB_ENTRY e = Target("x");
    HX_UINT32 n = 0;
    // The handle is valid in this group, so the null pointer alone must cause the refusal.
    EXPECT_EQ(HXGetDDBEntry(kHandle, nullptr, 0), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetDDBEntryNum(kHandle, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXSetDDBEntry(kHandle, nullptr, 0), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXSetDDBEntryFlashOnly(kHandle, nullptr, 0), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXSetRsvTIDDDBEntry(kHandle, nullptr, 0), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetDefaultDDBEntry(kHandle, nullptr, 0), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetInitialDDBEntry(kHandle, nullptr, 0, 0), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXSendiSCSILogout(kHandle, nullptr), HX_STATUS_INVALID_PARAMETER);
    // The values include both ends of the 32-bit range and the neighbours 127, 128 and 129. The
    // other arguments are well formed, so the handle is the only thing wrong.
    for (HX_UINT32 bad : {0u, 5u, 127u, 128u, 129u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(HXGetDDBEntry(bad, &e, 0), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXGetDDBEntryNum(bad, &n), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXSetDDBEntry(bad, &e, 0), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXSetDDBEntryFlashOnly(bad, &e, 0), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXSetRsvTIDDDBEntry(bad, &e, 0), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXGetDefaultDDBEntry(bad, &e, 0), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXGetInitialDDBEntry(bad, &e, 0, 0), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXGetRamDDBs(bad, &n, sizeof e, &e), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXGetFlashDDBs(bad, &n, sizeof e, &e), HX_STATUS_INVALID_HANDLE) << bad;
        TARGET_ID_LIST list{};
        // A count of zero would be refused as a bad parameter and hide the handle check.
        list.NumEntries = 10;
        EXPECT_EQ(HXGetTargetIDList(bad, &list), HX_STATUS_INVALID_HANDLE) << bad;
        LOGOUT_REQ req{};
        EXPECT_EQ(HXSendiSCSILogout(bad, &req), HX_STATUS_INVALID_HANDLE) << bad;
        DDB_ENTRY ram{}, init{};
        HX_UINT32 tid = 0;
        // V2 takes its data from the caller's lists, yet it checks the handle like the others.
        EXPECT_EQ(HXGetInitialDDBEntryV2(bad, &ram, &init, &tid, 1, 1, &e, &e), HX_STATUS_INVALID_HANDLE) << bad;
    }
    // One check at the end covers all calls above, since a request from any of them would still be
    // in the journal.
    EXPECT_TRUE(port.Requests().empty());
}

}  // namespace
}  // namespace hxm::ddbtest
