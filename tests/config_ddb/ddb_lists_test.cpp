// Lists of target entries and the target ID map: the chunked flash scan with
// its pauses on the virtual clock, the RAM chain, truncation and bad input.
#include <gtest/gtest.h>

#include <vector>

#include "ddb_fixture.h"

namespace hxm::ddbtest {
namespace {

// Tests the calls that return many entries at once: the flash list, the RAM list and the target ID
// map. Entries are saved first, then the returned records are checked and, in several tests, the
// reads the port recorded as well. Those tests clear the journal between the saves and the call,
// because the saves send requests too. The global featureMask2 steers the flash scan, and tests
// that need it set it after creating the DdbPort.
constexpr std::uint32_t kRawFlash = 0x8E000000;

// Saves active entries (RAM and flash) at the given target IDs.
void SaveTargets(std::initializer_list<HX_UINT32> tids) {
    for (HX_UINT32 tid : tids) {
        // The ID is also the last address byte, which lets a test tell whose record it got back.
        DDB_ENTRY e = Target("iqn.list", static_cast<std::uint8_t>(tid));
        // A failed assertion returns from this helper only; the calling test carries on.
        ASSERT_EQ(HXSetDDBEntry(kHandle, &e, tid), 0u) << tid;
    }
}

// One setting of featureMask2 with the number of chunk reads and the milliseconds of virtual sleep
// it must lead to.
struct ScanCase {
    const char* name;
    HX_UINT32 mask2;
    std::size_t reads;
    std::uint64_t sleptMs;
};

class FlashScan : public ::testing::TestWithParam<ScanCase> {};

// Three valid entries in the first chunk and none after: the scan stops after
// the first empty chunk unless every chunk is asked for; a pause of 100 ms
// follows each chunk it goes on from, unless pauses are switched off.
TEST_P(FlashScan, ChunksAndPauses) {
    const ScanCase& c = GetParam();
    DdbPort port;
    SaveTargets({1, 4, 30});
    featureMask2 = c.mask2;
    port.ClearJournal();
    // The clock is compared as a difference, so time that passed before the scan does not count.
    const std::uint64_t before = SleptMs();

    std::vector<DDB_ENTRY> list(8);
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetFlashDDBs(kHandle, &count, static_cast<HX_UINT32>(list.size() * sizeof(DDB_ENTRY)), list.data()), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(+list[0].TID, 1u);
    EXPECT_EQ(+list[1].TID, 4u);
    EXPECT_EQ(+list[2].TID, 30u);
    EXPECT_EQ(list[2].TargetAddr.IPAddress[3], 30);
    EXPECT_EQ(+list[0].State, 0u) << "flash reads leave State 0";

    const auto reads = port.EntryReads();
    ASSERT_EQ(reads.size(), c.reads);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        // The low 24 bits are the flash offset; the top byte carries the kRawFlash marker and is
        // masked off. A chunk of 16384 bytes holds 32 entries of 512 bytes, so IDs 1, 4 and 30 all
        // lie in the first one.
        EXPECT_EQ(reads[i].offsetWord & 0xFFFFFF, port.TargetRegionStart() + i * 16384) << i;
        EXPECT_EQ(reads[i].dataLen, 16384u);
    }
    EXPECT_EQ(SleptMs() - before, c.sleptMs);
}

// Bit 0x20 asks for every chunk and bit 0x40 drops the pauses. With 0x00 the second chunk is empty
// and ends the scan, so two reads cost one pause of 100 ms. With 0x20 all 16 chunks are paused
// after, the last included, which makes 1600 ms.
INSTANTIATE_TEST_SUITE_P(Masks, FlashScan,
                         ::testing::Values(ScanCase{"stopAtEmpty", 0x00, 2, 100},
                                           ScanCase{"allChunks", 0x20, 16, 1600},
                                           ScanCase{"noPause", 0x40, 2, 0},
                                           ScanCase{"allChunksNoPause", 0x60, 16, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DdbLists, FlashScanOfTheSecondPortStartsInItsHalf) {
    for (HX_UINT32 model : {HX_MODEL_6B42, HX_MODEL_6C42}) {
        SCOPED_TRACE(testing::Message() << "model 0x" << std::hex << model);
        DdbPort port({model, nullptr, 1});
        SaveTargets({0, 2});
        port.ClearJournal();
        std::vector<DDB_ENTRY> list(4);
        HX_UINT32 count = 0;
        ASSERT_EQ(HXGetFlashDDBs(kHandle, &count, static_cast<HX_UINT32>(list.size() * sizeof(DDB_ENTRY)), list.data()),
                  0u);
        EXPECT_EQ(count, 2u);
        const auto reads = port.EntryReads();
        ASSERT_FALSE(reads.empty());
        // Each port's table takes 512 entries of 512 bytes, so the second port starts 262144 bytes
        // into the region.
        EXPECT_EQ(reads[0].offsetWord & 0xFFFFFF, port.TargetRegionStart() + 512 * 512);
    }
}

TEST(DdbLists, FlashBufferSizes) {
    DdbPort port;
    SaveTargets({1, 4, 30});
    std::vector<DDB_ENTRY> list(2);
    HX_UINT32 count = 0;
    // One record takes 526 bytes, so 525 leaves no room for even one and is refused.
    EXPECT_EQ(HXGetFlashDDBs(kHandle, &count, 525, list.data()), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetFlashDDBs(kHandle, &count, 526, nullptr), HX_STATUS_INVALID_PARAMETER);
    list[1] = Target("beyond the buffer");
    // There is room for one record only, yet the scan goes on counting and reports all 3. A caller
    // must not take the count as the number of records written.
    ASSERT_EQ(HXGetFlashDDBs(kHandle, &count, 526, list.data()), 0u);
    EXPECT_EQ(count, 3u) << "the count tells how many were found";
    EXPECT_EQ(+list[0].TID, 1u);
    EXPECT_EQ(Name(list[1]), "beyond the buffer") << "nothing written past the buffer";
}

TEST(DdbLists, FailedChunkReadEndsTheScanWithItsStatus) {
    DdbPort port;
    // With 32 entries to a chunk, ID 1 is in the first chunk and ID 40 in the second.
    SaveTargets({1, 40});
    featureMask2 = 0x40;
    hxsim::FaultRule rule;
    rule.action = "reply";
    rule.port = 0;
    rule.command = INT_CC_GET_DATA;
    rule.dataOffset = 8;
    // The rule matches only the raw flash read that starts at the second chunk, so the first chunk
    // still delivers ID 1.
    rule.dataWord = kRawFlash | (port.TargetRegionStart() + 16384);
    rule.status = 1;
    rule.driverErrorCode = 12;
    port.AddFault(rule);
    std::vector<DDB_ENTRY> list(4);
    HX_UINT32 count = 0;
    EXPECT_NE(HXGetFlashDDBs(kHandle, &count, static_cast<HX_UINT32>(list.size() * sizeof(DDB_ENTRY)), list.data()), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(+list[0].TID, 1u) << "what was found before stays in the buffer";
}

TEST(DdbLists, FlashListsAndMapNeedALaterSeriesAdapter) {
    DdbPort port({HX_MODEL_6132});
    std::vector<DDB_ENTRY> list(2);
    HX_UINT32 count = 0;
    // 1052 bytes are exactly two records, so the model is the only ground for refusal; NumEntries
    // is non-zero below for the same reason.
    EXPECT_EQ(HXGetFlashDDBs(kHandle, &count, 1052, list.data()), HX_STATUS_MODEL_NOT_SUPPORTED);
    TARGET_ID_LIST map{};
    map.NumEntries = 10;
    EXPECT_EQ(HXGetTargetIDList(kHandle, &map), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_TRUE(port.Requests().empty());
}

TEST(DdbLists, RamListFollowsTheChainAndTruncates) {
    DdbPort port;
    for (HX_UINT32 tid : {2u, 5u, 9u}) {
        DDB_ENTRY e = Target("iqn.ram", static_cast<std::uint8_t>(tid));
        e.SetDDBRAMOnlyFlag = 1;
        ASSERT_EQ(HXSetDDBEntry(kHandle, &e, tid), 0u);
    }
    port.ClearJournal();
    std::vector<DDB_ENTRY> list(4);
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetRamDDBs(kHandle, &count, static_cast<HX_UINT32>(list.size() * sizeof(DDB_ENTRY)), list.data()), 0u);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(+list[0].TID, 2u);
    EXPECT_EQ(+list[1].TID, 5u);
    EXPECT_EQ(+list[2].TID, 9u);
    EXPECT_EQ(+list[2].State, 4u);
    // Reads: entry 0 (free) then along the chain; no entry is read twice.
    const auto cmds = port.MailboxCommands();
    // Three entries take four reads: entry 0 first, as the start of the chain, then 2, 5 and 9.
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[0].reg(1), 0u);
    EXPECT_EQ(cmds[1].reg(1), 2u);
    EXPECT_EQ(cmds[3].reg(1), 9u);

    count = 0;
    list[1] = Target("beyond");
    // Unlike the flash list, the RAM list stops counting when the buffer is full: it reports 1
    // although three entries are active.
    ASSERT_EQ(HXGetRamDDBs(kHandle, &count, sizeof(DDB_ENTRY), list.data()), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Name(list[1]), "beyond");
}

// A count passed in non-zero must never make the list write past the buffer.
TEST(DdbLists, RamListWithACountPassedInStaysInTheBuffer) {
    DdbPort port;
    DDB_ENTRY e = Target("iqn.one");
    e.SetDDBRAMOnlyFlag = 1;
    ASSERT_EQ(HXSetDDBEntry(kHandle, &e, 3), 0u);
    std::vector<DDB_ENTRY> list(2);
    list[1] = Target("guard");
    // 5 is more than the single record the size allows, so using it as a start index would write
    // outside the vector.
    HX_UINT32 count = 5;
    EXPECT_EQ(HXGetRamDDBs(kHandle, &count, sizeof(DDB_ENTRY), list.data()), 0u);
    EXPECT_EQ(Name(list[1]), "guard");
}

// Both lists clear the whole buffer the caller named, also the bytes after
// the last whole record, and nothing past it.
TEST(DdbLists, ListsClearTheWholeBufferAndNoMore) {
    using ListCall = HX_UINT32 (*)(HX_UINT32, HX_UINT32*, HX_UINT32, DDB_ENTRY*);
    struct ListCase {
        const char* name;
        ListCall call;
    };
    const ListCase cases[] = {{"ram", HXGetRamDDBs}, {"flash", HXGetFlashDDBs}};
    // 526 + 74 = 600 bytes: one whole record and a rest too short for a second, which must be
    // cleared all the same.
    constexpr HX_UINT32 kBufferSize = sizeof(DDB_ENTRY) + 74;
    constexpr std::size_t kGuard = 16;
    for (const ListCase& c : cases) {
        DdbPort port;
        // The 0xAB fill tells bytes the call cleared from bytes it never touched; the last 16 lie
        // outside the size passed in.
        std::vector<std::uint8_t> bytes(kBufferSize + kGuard, 0xAB);
        HX_UINT32 count = 0;
        ASSERT_EQ(c.call(kHandle, &count, kBufferSize, reinterpret_cast<DDB_ENTRY*>(bytes.data())), 0u) << c.name;
        for (std::size_t i = sizeof(DDB_ENTRY); i < kBufferSize; ++i) {
            ASSERT_EQ(bytes[i], 0u) << c.name << " byte " << i;
        }
        for (std::size_t i = kBufferSize; i < bytes.size(); ++i) {
            ASSERT_EQ(bytes[i], 0xABu) << c.name << " byte " << i;
        }
    }
}

TEST(DdbLists, TargetMapMarksRamAndFlashEntries) {
    DdbPort port;
    SaveTargets({2, 7});                   // RAM and flash
    DDB_ENTRY ram = Target("iqn.ramonly");
    ram.SetDDBRAMOnlyFlag = 1;
    ASSERT_EQ(HXSetDDBEntry(kHandle, &ram, 3), 0u);
    DDB_ENTRY flash = Target("iqn.flashonly");
    ASSERT_EQ(HXSetDDBEntryFlashOnly(kHandle, &flash, 8), 0u);
    DDB_ENTRY far = Target("iqn.far");
    // ID 25 exists in flash but lies beyond the 20 entries asked for, so its map byte must stay as
    // it was.
    ASSERT_EQ(HXSetDDBEntryFlashOnly(kHandle, &far, 25), 0u);

    TARGET_ID_LIST map{};
    std::memset(map.Reserved, 0x5A, sizeof map.Reserved);
    // Starting from 0xFF shows that the call clears the bytes of free entries itself, such as 0
    // and 19, instead of only setting bits.
    std::memset(map.TargetMap, 0xFF, sizeof map.TargetMap);
    map.NumEntries = 20;
    ASSERT_EQ(HXGetTargetIDList(kHandle, &map), 0u);
    EXPECT_EQ(map.TargetMap[2], TARGET_MAP_RAM | TARGET_MAP_FLASH);
    EXPECT_EQ(map.TargetMap[3], TARGET_MAP_RAM);
    EXPECT_EQ(map.TargetMap[8], TARGET_MAP_FLASH);
    EXPECT_EQ(map.TargetMap[0], 0);
    EXPECT_EQ(map.TargetMap[19], 0);
    EXPECT_EQ(map.TargetMap[20], 0xFF) << "only NumEntries map bytes are written";
    EXPECT_EQ(map.TargetMap[25], 0xFF);
    EXPECT_EQ(map.Reserved[0], 0x5A);
}

// A map larger than this port's flash table reads this port's table only.
TEST(DdbLists, TargetMapNeverScansBeyondThisPortsTable) {
    DdbPort port({HX_MODEL_6B42, nullptr, 0});
    featureMask2 = 0x60;  // every chunk, no pauses
    port.ClearJournal();
    std::vector<std::uint8_t> buffer(0x34 + 4096, 0);
    auto* map = reinterpret_cast<TARGET_ID_LIST*>(buffer.data());
    map->NumEntries = 4096;
    ASSERT_EQ(HXGetTargetIDList(kHandle, map), 0u);
    const auto reads = port.EntryReads();
    // 4096 entries would take 128 chunks, but the port's own table ends after 16 chunks of 32
    // entries, which is 512.
    EXPECT_EQ(reads.size(), 16u);
    // This limit is where the second port's half begins.
    for (const auto& r : reads) EXPECT_LT(r.offsetWord & 0xFFFFFF, port.TargetRegionStart() + 512 * 512);
}

TEST(DdbLists, TargetMapBadInput) {
    DdbPort port;
    EXPECT_EQ(HXGetTargetIDList(kHandle, nullptr), HX_STATUS_INVALID_PARAMETER);
    TARGET_ID_LIST map{};
    // The zeroed map has NumEntries 0, and an empty map is refused like a null one.
    EXPECT_EQ(HXGetTargetIDList(kHandle, &map), HX_STATUS_INVALID_PARAMETER);
    HX_UINT32 count = 0;
    EXPECT_EQ(HXGetRamDDBs(kHandle, nullptr, 526, nullptr), HX_STATUS_INVALID_PARAMETER);
    // The map only lends a non-null pointer here; the 100 bytes, less than one record, are what
    // gets refused.
    EXPECT_EQ(HXGetRamDDBs(kHandle, &count, 100, reinterpret_cast<DDB_ENTRY*>(&map)), HX_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(port.Requests().empty());
}

}  // namespace
}  // namespace hxm::ddbtest
