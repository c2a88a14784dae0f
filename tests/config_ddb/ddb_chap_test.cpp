// A target's CHAP index names an entry of the adapter's CHAP table and is
// never turned into another entry's index.
#include <gtest/gtest.h>

#include "ddb_fixture.h"

namespace hxm::ddbtest {
namespace {

// Checks that a target whose CHAP index lies outside the adapter's table is refused before a
// request goes out, and that an accepted index reaches the firmware and reads back unchanged.
// ChapTarget builds the entry and the tests write it at position 5. The limit follows the model's
// table size, and it applies only while the entry has a CHAP flag set.
DDB_ENTRY ChapTarget(HX_UINT16 index, bool chapOn) {
    DDB_ENTRY e = Target("iqn.chap");
    e.CHAPIndex = index;
    if (chapOn) StoreLe16(&e, DDB_PS_DDB008, DDB_CHAP_ENABLE);
    return e;
}

struct ChapCase {
    HX_UINT32 model;
    HX_UINT16 index;
    bool chapOn;
    bool saved;
};

class ChapIndex : public ::testing::TestWithParam<ChapCase> {};

TEST_P(ChapIndex, SavedIntactOrRefused) {
    const ChapCase& c = GetParam();
    DdbPort port({c.model});
    DDB_ENTRY e = ChapTarget(c.index, c.chapOn);
    const HX_UINT32 rc = HXSetDDBEntry(kHandle, &e, 5);
    if (!c.saved) {
        EXPECT_EQ(rc, HX_STATUS_INVALID_PARAMETER);
        // The port clears its journal at the end of its constructor, so an empty list means the
        // write itself sent nothing.
        EXPECT_TRUE(port.Requests().empty()) << "nothing is sent";
        EXPECT_EQ(HXSetDDBEntryFlashOnly(kHandle, &e, 5), HX_STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(port.Requests().empty());
        return;
    }
    ASSERT_EQ(rc, 0u);
    const auto cmds = port.MailboxCommands();
    ASSERT_FALSE(cmds.empty());
    // The data of a mailbox command starts with 64 bytes of registers, followed by the entry, so
    // the index sits at byte 64 + 450 = 514.
    EXPECT_EQ(LoadLe16(cmds.back().data.data(), 64 + 0x1C2), c.index) << "the firmware gets the index as given";
    DDB_ENTRY got{};
    ASSERT_EQ(HXGetDDBEntry(kHandle, &got, 5), 0u);
    EXPECT_EQ(+got.CHAPIndex, c.index) << "and reads it back unchanged";
}

INSTANTIATE_TEST_SUITE_P(Indexes, ChapIndex,
                         ::testing::Values(ChapCase{HX_MODEL_6B42, 200, true, true},   // 512 CHAP entries
                                           ChapCase{HX_MODEL_6B42, 511, true, true},
                                           ChapCase{HX_MODEL_6B42, 512, true, false},
                                           ChapCase{HX_MODEL_6110, 127, true, true},   // 128 CHAP entries
                                           ChapCase{HX_MODEL_6110, 128, true, false},
                                           ChapCase{HX_MODEL_6110, 200, false, true}));  // CHAP off: selects nothing

TEST(ChapIndexBidi, BidirectionalCountsAsCHAP) {
    DdbPort port({HX_MODEL_6110});
    DDB_ENTRY e = ChapTarget(300, false);
    // Sets the bidirectional flag alone; index 300 is then refused by the 128-entry model.
    StoreLe16(&e, DDB_PS_DDB008, DDB_CHAP_BIDI);
    EXPECT_EQ(HXSetDDBEntry(kHandle, &e, 5), HX_STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace hxm::ddbtest
