// The entry as it will be after the next firmware start, from the adapter
// and from lists the caller read before.
#include <gtest/gtest.h>

#include <vector>

#include "ddb_fixture.h"

namespace hxm::ddbtest {
namespace {

// Checks how the entry for the next start is put together, by two routes. HXGetInitialDDBEntry
// works from what the adapter holds, so its tests first save entries, using SetDDBRAMOnlyFlag to
// make the RAM and flash copies differ. HXGetInitialDDBEntryV2 works from RAM and flash lists
// passed in by the caller, which ListEntry builds here. Each test creates a DdbPort before its
// first call on kHandle.
TEST(DdbInitial, RamEntryOverlaidWithItsFlashCopy) {
    DdbPort port;
    DDB_ENTRY saved = Target("iqn.saved-name");
    ASSERT_EQ(HXSetDDBEntry(kHandle, &saved, 6), 0u);
    // The running entry changes; the flash copy stays.
    DDB_ENTRY running = Target("iqn.running-name", 99);
    // With this flag the second save skips flash, so the copies now differ in name and in the last
    // address byte, 99 against the saved 10.
    running.SetDDBRAMOnlyFlag = 1;
    ASSERT_EQ(HXSetDDBEntry(kHandle, &running, 6), 0u);

    DDB_ENTRY initial{};
    ASSERT_EQ(HXGetInitialDDBEntry(kHandle, &initial, 6, 0), 0u);
    EXPECT_EQ(Name(initial), "iqn.saved-name");
    EXPECT_EQ(initial.TargetAddr.IPAddress[3], 10);
    EXPECT_EQ(+initial.TID, 6u);
    EXPECT_EQ(+initial.State, 4u) << "State is the RAM entry's";
}

// With nothing in flash to overlay, the call still succeeds and hands back the RAM entry.
TEST(DdbInitial, EntryWithoutFlashCopyIsTheRamEntry) {
    DdbPort port;
    DDB_ENTRY running = Target("iqn.ram-only");
    running.SetDDBRAMOnlyFlag = 1;
    ASSERT_EQ(HXSetDDBEntry(kHandle, &running, 6), 0u);
    DDB_ENTRY initial{};
    ASSERT_EQ(HXGetInitialDDBEntry(kHandle, &initial, 6, 0), 0u);
    EXPECT_EQ(Name(initial), "iqn.ram-only");
}

TEST(DdbInitial, FlashIndexBeyondTheTableIsRefused) {
    DdbPort port({HX_MODEL_6110});
    DDB_ENTRY running = Target("iqn.index");
    running.SetDDBRAMOnlyFlag = 1;
    running.FlashDDBIndex = 64;
    // The save accepts index 64; it is the initial read below that refuses it.
    ASSERT_EQ(HXSetDDBEntry(kHandle, &running, 6), 0u);
    DDB_ENTRY initial{};
    EXPECT_EQ(HXGetInitialDDBEntry(kHandle, &initial, 6, 0), HX_STATUS_INVALID_PARAMETER);
}

// Builds a list element as an earlier list call might have returned it. The target ID doubles as
// the last address byte, cut to 8 bits. State 4 counts as active in these tests and 0 as inactive.
DDB_ENTRY ListEntry(HX_UINT32 tid, HX_UINT32 state, const char* name) {
    DDB_ENTRY e = Target(name, static_cast<std::uint8_t>(tid));
    e.TID = tid;
    e.State = state;
    return e;
}

TEST(DdbInitialV2, InactiveEntryMovesOnToTheNextElement) {
    DdbPort port;
    std::vector<DDB_ENTRY> ram = {ListEntry(3, 0, "ram3"), ListEntry(5, 4, "ram5")};
    std::vector<DDB_ENTRY> flash = {ListEntry(5, 0, "flash5")};
    DDB_ENTRY r{}, i{};
    HX_UINT32 tid = 3;
    // ID 3 matches ram[0], whose State is 0, so the call steps to the next element and writes its
    // ID 5 back through tid.
    ASSERT_EQ(HXGetInitialDDBEntryV2(kHandle, &r, &i, &tid, 2, 1, ram.data(), flash.data()), 0u);
    EXPECT_EQ(tid, 5u);
    EXPECT_EQ(Name(r), "ram5");
    EXPECT_EQ(Name(i), "flash5");
    EXPECT_EQ(+i.State, 4u) << "only the carried fields come from flash";
    // The lists hold all that V2 needs, so the adapter gets no request.
    EXPECT_TRUE(port.Requests().empty());
}

TEST(DdbInitialV2, EntryNamingItsFlashCopyKeepsItsAddressAndName) {
    DdbPort port;
    std::vector<DDB_ENTRY> ram = {ListEntry(5, 4, "ram5")};
    ram[0].FlashDDBIndex = 5;
    std::vector<DDB_ENTRY> flash = {ListEntry(5, 0, "flash5")};
    // Port 3261 differs from the 3260 that Target sets, so finding it in the result shows it came
    // from flash although the name did not.
    StoreLe16(&flash[0], DDB_PS_TARGET_PORT, 3261);
    DDB_ENTRY r{}, i{};
    HX_UINT32 tid = 5;
    ASSERT_EQ(HXGetInitialDDBEntryV2(kHandle, &r, &i, &tid, 1, 1, ram.data(), flash.data()), 0u);
    EXPECT_EQ(Name(i), "ram5");
    EXPECT_EQ(LoadLe16(&i, DDB_PS_TARGET_PORT), 3261);
}

TEST(DdbInitialV2, NotFoundAndLastInactive) {
    DdbPort port;
    std::vector<DDB_ENTRY> ram = {ListEntry(1, 4, "a"), ListEntry(2, 0, "b")};
    std::vector<DDB_ENTRY> flash = {ListEntry(1, 0, "f")};
    DDB_ENTRY r{}, i{};
    HX_UINT32 tid = 9;
    EXPECT_EQ(HXGetInitialDDBEntryV2(kHandle, &r, &i, &tid, 2, 1, ram.data(), flash.data()), HX_STATUS_DEVICE_NOT_FOUND);
    // ID 2 is in the list, but it is inactive and last, so there is no element to move on to; the
    // status is the same as for the absent ID 9.
    tid = 2;
    EXPECT_EQ(HXGetInitialDDBEntryV2(kHandle, &r, &i, &tid, 2, 1, ram.data(), flash.data()), HX_STATUS_DEVICE_NOT_FOUND);
}

// Lists whose inactive elements point back at themselves end, as lists do.
TEST(DdbInitialV2, RepeatedTargetIdsEnd) {
    DdbPort port;
    // A search by ID 4 would land on the first element again and again, so the call needs a bound
    // of its own to return.
    std::vector<DDB_ENTRY> ram = {ListEntry(4, 0, "a"), ListEntry(4, 0, "b"), ListEntry(4, 0, "c")};
    std::vector<DDB_ENTRY> flash = {ListEntry(4, 0, "f")};
    DDB_ENTRY r{}, i{};
    HX_UINT32 tid = 4;
    EXPECT_EQ(HXGetInitialDDBEntryV2(kHandle, &r, &i, &tid, 3, 1, ram.data(), flash.data()), HX_STATUS_DEVICE_NOT_FOUND);
}

TEST(DdbInitialV2, NullListsOrZeroCounts) {
    DdbPort port;
    // One valid entry serves as both lists, so each call below has exactly one bad argument.
    DDB_ENTRY e = ListEntry(1, 4, "a");
    DDB_ENTRY r{}, i{};
    HX_UINT32 tid = 1;
    EXPECT_EQ(HXGetInitialDDBEntryV2(kHandle, &r, &i, &tid, 1, 1, nullptr, &e), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetInitialDDBEntryV2(kHandle, &r, &i, &tid, 1, 1, &e, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetInitialDDBEntryV2(kHandle, &r, &i, &tid, 0, 1, &e, &e), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetInitialDDBEntryV2(kHandle, &r, &i, &tid, 1, 0, &e, &e), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetInitialDDBEntryV2(kHandle, &r, nullptr, &tid, 1, 1, &e, &e), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetInitialDDBEntryV2(kHandle, &r, &i, nullptr, 1, 1, &e, &e), HX_STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace hxm::ddbtest
