// The simulated firmware's target database on its own: the RAM table built
// from flash at start, the default entries, the mailbox answers.
#include <gtest/gtest.h>

#include "ddb_fixture.h"
#include "sim/firmware/ddb_table.h"
#include "simfw/simfw_support.h"

namespace hxm::ddbtest {
namespace {

using hxsim::fw::test::Exchange;
using hxsim::fw::test::Form;
using hxsim::fw::test::MailboxBlock;
using hxsim::fw::test::Out;

// Checks the simulated firmware by sending mailbox blocks straight to an adapter, and its default
// entries and table by direct calls. In a reply, Out picks a mailbox word and the entry data
// starts at byte 64; word 0 is 0x4000 for an accepted command and 0x4005 for a refused one.
TEST(SimDdb, RestartLoadsTheSavedEntriesIntoRam) {
    DdbPort port;
    DDB_ENTRY saved = Target("iqn.survives");
    ASSERT_EQ(HXSetDDBEntry(kHandle, &saved, 17), 0u);
    DDB_ENTRY ramOnly = Target("iqn.lost");
    ramOnly.SetDDBRAMOnlyFlag = 1;
    ASSERT_EQ(HXSetDDBEntry(kHandle, &ramOnly, 18), 0u);

    // The same state folder, as after a reboot.
    auto adapter = hxsim::fw::test::MakeAdapterFor("vne6b42", port.sim().driver().StateDir(), 0);
    // This adapter is built anew over the port's state folder, so its RAM table can only come from
    // what was stored there.
    ASSERT_TRUE(adapter);
    auto reply = Exchange(*adapter, Form::Form64, MailboxBlock(0x64, {17, 1}), 464);
    EXPECT_EQ(Out(reply, 0), 0x4000u);
    EXPECT_EQ(Out(reply, 2), 1u) << "one valid entry";
    EXPECT_EQ(Out(reply, 4), 4u) << "its session starts";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + 64 + 0x0C0)), "iqn.survives");
    EXPECT_EQ(LoadLe16(reply.data(), 64 + 0x1C0), 17) << "it names its flash copy";

    reply = Exchange(*adapter, Form::Form64, MailboxBlock(0x64, {18, 1}), 464);
    EXPECT_EQ(Out(reply, 4), 0u) << "a RAM-only entry is gone after the restart";
}

TEST(SimDdb, MailboxAnswers) {
    test::TempDir dir;
    auto adapter = hxsim::fw::test::MakeAdapterFor("vna6122", dir.path(), 0);
    ASSERT_TRUE(adapter);
    // 256 RAM entries on this model.
    EXPECT_EQ(Out(Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x64, {255, 1}), 464), 0), 0x4000u);
    // Ids run from 0 to 255 on this model, so 256 is the first one refused.
    auto out = Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x64, {256, 1}), 464);
    EXPECT_EQ(Out(out, 0), 0x4005u);
    EXPECT_EQ(Out(out, 1), 2u);
    auto v6 = Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x6B, {1, 1}), 464);
    EXPECT_EQ(Out(v6, 0), 0x4005u) << "no IPv6 default before model 0x6132";
    // The first parameter chooses the default entry, 1 for IPv6 and 0 for IPv4. Only the IPv6 one
    // is refused here.
    EXPECT_EQ(Out(Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x6B, {0, 1}), 464), 0), 0x4000u);
    // Other mailbox commands still reach the adapter's own mailbox.
    EXPECT_EQ(Out(Exchange(*adapter, Form::Legacy16K, MailboxBlock(0x69)), 0), 0x4000u);
}

TEST(SimDdb, DefaultEntries) {
    const auto v4 = hxsim::fw::DefaultDdbEntry(false);
    const auto v6 = hxsim::fw::DefaultDdbEntry(true);
    EXPECT_EQ(LoadLe16(v4.data(), 0) & DDB_IPV6, 0);
    EXPECT_EQ(LoadLe16(v6.data(), 0) & DDB_IPV6, DDB_IPV6);
    EXPECT_EQ(LoadLe16(v4.data(), 0x028), 3260);
    EXPECT_EQ(LoadLe16(v6.data(), 0x028), 3260);
    EXPECT_EQ(LoadLe16(v6.data(), 0) & DDB_DISABLED, 0) << "a default entry starts a session when saved";
}

TEST(SimDdb, NextValidGoesRound) {
    hxsim::fw::DdbTable table(8);
    std::array<std::uint8_t, 464> entry{};
    // Storing makes an entry valid whatever its bytes are; this one is all zeros.
    table.Store(2, entry);
    table.Store(6, entry);
    EXPECT_EQ(table.ValidCount(), 2u);
    EXPECT_EQ(table.NextValid(0), 2u);
    EXPECT_EQ(table.NextValid(2), 6u);
    // The search starts after the given index and wraps at the table's end: 2 leads to 6, not back
    // to itself, and 6 passes 7 and comes round to 2.
    EXPECT_EQ(table.NextValid(6), 2u);
}

}  // namespace
}  // namespace hxm::ddbtest
