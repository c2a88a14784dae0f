// The chunked CHAP read (HXGetCHAPTableMod): how far it reads, what it copies
// out, and the feature-mask switches; and the rules of the entry writes for
// entries without a name.
#include <gtest/gtest.h>

#include "config_chap/chap_fixture.h"
#include "firmware/data_passthru.h"
#include "ground/adapter_table.h"
#include "ground/le.h"

namespace hxm::chaptest {
namespace {

// Drives the CHAP exports against a simulated port and judges them by the records handed back and
// by the requests in the port's journal. The first fixture fills chosen positions and clears the
// journal, so the counts that follow belong to the read alone. The parameterized fixture puts
// nameless entries through the whole-table, mod and single-entry writes and counts what stays
// valid. The last test builds its own port, because it has to rewrite the flash layout table
// before the first CHAP call.
class ChapModTest : public ::testing::Test {
protected:
    ChapModTest() : port_(PortSetup{HX_MODEL_6B42, nullptr, 0}) {}

    // Writes entries at the given positions (the others left unused).
    void WriteAt(std::initializer_list<HX_UINT32> at) {
        for (HX_UINT32 i : at) {
            CHAP_ENTRY e = Numbered(i);
            // A failed ASSERT leaves only this helper; the calling test goes on with the failure
            // recorded.
            ASSERT_EQ(HXSetCHAPTableEntry(kHandle, &e, i), 0u);
        }
        port_.ClearJournal();
    }
    // Reads of the CHAP region (raw flash below the layout table) and by data type.
    std::size_t ChunkReads() {
        // A chunk read lands in one of the two lists, depending on the path the read takes, so the
        // sum counts chunks on either path.
        return port_.EntryReads().size() + port_.Passthrus(kChapType, false).size();
    }

    DdbPort port_;
};

TEST_F(ChapModTest, ReadStopsAfterTwoChunksWithoutNewEntries) {
    WriteAt({0, 1, 2});
    const auto slept = ddbtest::SleptMs();
    std::vector<CHAP_ENTRY> out(512);
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetCHAPTableMod(kHandle, out.data(), &count), 0u);
    // The entries all sit in chunk 0 (positions 0 to 31). Chunks 1 and 2 bring nothing new and the
    // second of them ends the read, so 3 of the 16 chunks are fetched and only chunks 0 and 1 are
    // followed by a pause.
    EXPECT_EQ(ChunkReads(), 3u);
    EXPECT_EQ(ddbtest::SleptMs() - slept, 200u) << "100 ms after each chunk the read goes on from";
    EXPECT_EQ(count, 512u);
    for (HX_UINT32 i = 0; i < 3; ++i) EXPECT_TRUE(SameEntry(out[i], Numbered(i)));
    for (HX_UINT32 i = 3; i < count; ++i) EXPECT_TRUE(IsZero(out[i])) << i;
}

TEST_F(ChapModTest, CopyOutFollowsTheWantedNumberAndTheEntriesFound) {
    struct Case {
        const char* what;
        std::vector<HX_UINT32> at;
        // With 0 the length follows the positions in use: {6, 7, 8} gives 9 records and an empty
        // table none.
        HX_UINT32 wanted;
        HX_UINT32 records;
    };
    const Case cases[] = {
        {"low entries, 64 wanted", {0, 1, 2}, 64, 64},
        {"40 wanted: a buffer of exactly 40, two chunks read", {0, 1, 2}, 40, 40},
        {"high entries end the copy after the last", {6, 7, 8}, 0, 9},
        {"no entry: no record", {}, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<CHAP_ENTRY> none;
        HX_UINT32 zero = 0;
        // The cases share one port, so the table is emptied first; otherwise positions 0 to 2
        // would still be in use in the {6, 7, 8} case.
        ASSERT_EQ(HXSetCHAPTable(kHandle, none.data(), &zero), 0u);
        for (HX_UINT32 i : c.at) {
            CHAP_ENTRY e = Numbered(i);
            ASSERT_EQ(HXSetCHAPTableEntry(kHandle, &e, i), 0u);
        }
        // With 40 wanted, two chunks bring 64 positions, so copying whole chunks would run past
        // this buffer.
        std::vector<CHAP_ENTRY> out(c.wanted == 0 ? 512 : c.wanted);
        HX_UINT32 count = c.wanted;
        ASSERT_EQ(HXGetCHAPTableMod(kHandle, out.data(), &count), 0u) << c.what;
        // Has to stop the test on a mismatch, because count bounds the loop that indexes out.
        ASSERT_EQ(count, c.records) << c.what;
        for (HX_UINT32 i = 0; i < count; ++i) {
            const bool used = std::find(c.at.begin(), c.at.end(), i) != c.at.end();
            EXPECT_TRUE(used ? SameEntry(out[i], Numbered(i)) : IsZero(out[i])) << c.what << " " << i;
        }
    }
}

TEST_F(ChapModTest, FeatureMaskSwitches) {
    WriteAt({0, 1, 2});
    std::vector<CHAP_ENTRY> out(512);

    // DdbPort sets this mask to 0 when built and restores the old value when destroyed, so the
    // switches do not leak into other tests.
    featureMask2 = 0x40;  // no pauses
    auto slept = ddbtest::SleptMs();
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetCHAPTableMod(kHandle, out.data(), &count), 0u);
    EXPECT_EQ(ddbtest::SleptMs(), slept);

    featureMask2 = 0x40 | 0x10;  // full read: every chunk, every position
    port_.ClearJournal();
    count = 0;
    ASSERT_EQ(HXGetCHAPTableMod(kHandle, out.data(), &count), 0u);
    // 512 positions / 32 per chunk = 16: empty chunks no longer end the read.
    EXPECT_EQ(ChunkReads(), 16u);
    EXPECT_EQ(count, 512u);
    EXPECT_TRUE(SameEntry(out[2], Numbered(2)));

    featureMask2 = 0x40 | 0x80;  // by data type on a later adapter too
    port_.ClearJournal();
    count = 0;
    ASSERT_EQ(HXGetCHAPTableMod(kHandle, out.data(), &count), 0u);
    // Without 0x10 the early stop is back, and it works on this path too: one chunk with entries,
    // two without.
    EXPECT_EQ(port_.Passthrus(kChapType, false).size(), 3u);
    EXPECT_TRUE(port_.EntryReads().empty());
    EXPECT_TRUE(SameEntry(out[1], Numbered(1)));
    CHAP_ENTRY e = Entry("by-type", "by-type-secret");
    ASSERT_EQ(HXSetCHAPTableEntry(kHandle, &e, 9), 0u);
    // By data type a single entry takes two set requests, where the raw flash form takes one.
    EXPECT_EQ(port_.Passthrus(kChapType, true).size(), 2u);
    CHAP_ENTRY back{};
    ASSERT_EQ(HXGetCHAPTableEntry(kHandle, &back, 9), 0u);
    EXPECT_TRUE(SameEntry(back, e));
}

class ChapNamelessEntryTest : public ::testing::TestWithParam<HX_UINT32> {
protected:
    ChapNamelessEntryTest() : port_(PortSetup{GetParam(), nullptr, 0}) {}
    HX_UINT32 Valid() {
        HX_UINT32 n = 0;
        // EXPECT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(HXGetCHAPEntryNum(kHandle, &n), 0u);
        return n;
    }
    DdbPort port_;
};

TEST_P(ChapNamelessEntryTest, KeptAtPositionZeroOnlyWithASecretAndNotByTheModWrite) {
    std::vector<CHAP_ENTRY> table = {Entry("", "zero-secret"), Numbered(1), Numbered(2), Entry("", "")};
    HX_UINT32 count = 4;
    ASSERT_EQ(HXSetCHAPTable(kHandle, table.data(), &count), 0u);
    EXPECT_EQ(Valid(), 3u);
    // The nameless entry at position 3 carries the empty mark.
    const auto chunk0 = port_.Passthrus(kChapType, true).at(0).data;
    // An entry is 11648 / 32 = 364 bytes, so 0x16A (362) is its last 16-bit word; for entry 3 that
    // is byte 3 * 364 + 362 = 1454.
    EXPECT_EQ(LoadLe16(chunk0.data(), 3 * kFwEntry + 0x16A), 0xFFEEu);
    EXPECT_EQ(LoadLe16(chunk0.data(), 0 * kFwEntry + 0x16A), 0x4092u);

    count = 4;
    ASSERT_EQ(HXSetCHAPTableMod(kHandle, table.data(), &count), 0u);
    // The mod write also drops the nameless entry at position 0, which leaves positions 1 and 2.
    EXPECT_EQ(Valid(), 2u);

    // A shorter table removes what lay beyond it.
    count = 1;
    ASSERT_EQ(HXSetCHAPTable(kHandle, table.data() + 1, &count), 0u);
    EXPECT_EQ(Valid(), 1u);

    CHAP_ENTRY e = Entry("", "entry-zero-secret");
    ASSERT_EQ(HXSetCHAPTableEntry(kHandle, &e, 0), 0u);
    ASSERT_EQ(HXSetCHAPTableEntry(kHandle, &e, 5), 0u);
    // The nameless entry replaces the one already at position 0, so the count stays 1.
    EXPECT_EQ(Valid(), 1u) << "position 0 kept for its secret, position 5 not";
}

INSTANTIATE_TEST_SUITE_P(Models, ChapNamelessEntryTest, ::testing::Values(HX_MODEL_6132, HX_MODEL_6B42));

}  // namespace
}  // namespace hxm::chaptest

namespace hxm::chaptest {
namespace {

// A layout whose CHAP region cannot hold a table for each port: the region
// accesses are refused, and neither half is touched.
TEST(ChapRegionTooSmall, RegionAccessesAreRefused) {
    DdbPort port(PortSetup{HX_MODEL_6C42, nullptr, 1});
    auto flash = port.FlashFile();
    auto table =
        hxsim::image::DecodeLayoutTable(std::span<const std::uint8_t>(flash).subspan(kFltHeaderAddress));
    ASSERT_TRUE(table);
    for (auto& e : table->entries) {
        // A table needs 512 * 364 = 186368 bytes: the whole region could hold one, a half of 98304
        // cannot. The end is the last address inside the region, so it moves with the size.
        if (e.code == 0x63) e.size = 0x30000, e.end = e.start + e.size - 1;  // halves of 196608 / 2 bytes
    }
    const auto bytes = hxsim::image::EncodeLayoutTable(*table);
    ASSERT_EQ(SetDataPassthru(kHandle, HX_DATA_RAW_FLASH, static_cast<HX_UINT32>(bytes.size()), 3, kFltHeaderAddress,
                              bytes.data()),
              0u);
    // The layout is cached per handle; dropping it makes the CHAP calls work from the table just
    // written.
    ClearFlashLayoutCache(kHandle);
    const Region before = ChapRegion(port);
    ASSERT_EQ(before.size, 0x30000u);
    // Taken after the layout write, so that the new table's own bytes do not count as a change.
    const auto regionBefore = port.FlashFile();
    port.ClearJournal();

    CHAP_ENTRY e = Entry("n", "s");
    EXPECT_EQ(HXSetCHAPTableEntry(kHandle, &e, 0), HX_STATUS_DATA_OVERRUN);
    EXPECT_EQ(HXGetCHAPTableEntry(kHandle, &e, 0), HX_STATUS_DATA_OVERRUN);
    std::vector<CHAP_ENTRY> out(512);
    HX_UINT32 count = 0;
    EXPECT_EQ(HXGetCHAPTableMod(kHandle, out.data(), &count), HX_STATUS_DATA_OVERRUN);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(port.EntryReads().empty());
    EXPECT_TRUE(port.Passthrus(kRawFlashType, true).empty());
    EXPECT_EQ(port.FlashFile(), regionBefore);
}

}  // namespace
}  // namespace hxm::chaptest
