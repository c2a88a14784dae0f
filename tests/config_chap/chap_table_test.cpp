// CHAP tables on a 128-entry (first series) and 512-entry (later series,
// both ports) adapter, through the exports against the simulated adapter:
// what the caller gets back and what the adapter received and holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "config_chap/chap_fixture.h"

namespace hxm::chaptest {
namespace {

// Runs the CHAP exports on a first-series adapter and on both port positions of later ones, and
// compares what the caller gets with what the simulated adapter received and stored. Tests write a
// table or one entry, then look at the journal or the flash contents. Whole-table writes go by
// data type on all three adapters; on the later ones single entries go through raw flash, inside
// the half of the CHAP region that belongs to the port. The failure tests inject faults matched on
// a request's offset word, so they depend on the exact chunk addresses.
struct Adapter {
    // Ends up in the test name, so it must be unique and made of letters, digits and underscores
    // only.
    const char* label;
    HX_UINT32 model;
    // 0 or 1: selects this port's half of the CHAP region, and 1 - boardPort the other port's.
    std::uint16_t boardPort;
    // Number of table positions, and so also the first position that is refused.
    HX_UINT32 size;
};

class ChapTableTest : public ::testing::TestWithParam<Adapter> {
protected:
    ChapTableTest() : port_(PortSetup{GetParam().model, nullptr, GetParam().boardPort}) {}

    HX_UINT32 size() const { return GetParam().size; }
    bool later() const { return vnutil_IsGen2OrLater(GetParam().model); }

    // Writes a numbered table of n entries; the buffer holds exactly n.
    HX_UINT32 WriteTable(HX_UINT32 n) {
        std::vector<CHAP_ENTRY> table = NumberedTable(n);
        HX_UINT32 count = n;
        return HXSetCHAPTable(kHandle, table.data(), &count);
    }

    // Every request that moved CHAP entries: data type 0x06, or raw flash
    // below the layout table (the CHAP region).
    std::vector<Sent> ChapRequests() {
        std::vector<Sent> out;
        for (const auto& s : port_.Requests()) {
            const bool passthru = s.command == INT_CC_GET_DATA || s.command == INT_CC_SET_DATA;
            if (!passthru) continue;
            // The top byte of the offset word is the data type and the low 24 bits are the
            // address. Raw flash requests from kFltHeaderAddress up concern the layout table and
            // would spoil the counts.
            if (s.type() == kChapType || (s.type() == kRawFlashType && (s.offsetWord & 0xFFFFFF) < kFltHeaderAddress))
                out.push_back(s);
        }
        return out;
    }

    // This port's half of the CHAP region: [from, to).
    std::pair<std::uint32_t, std::uint32_t> OwnHalf() {
        const Region r = ChapRegion(port_);
        // For a region of 0x30000 bytes, port 1 gets start + 0x18000 up to, but not including,
        // start + 0x30000.
        const std::uint32_t from = r.start + GetParam().boardPort * (r.size / 2);
        return {from, from + r.size / 2};
    }

    DdbPort port_;
};

TEST_P(ChapTableTest, TableWrittenReadsBackByEveryForm) {
    // Not a multiple of the 32-entry chunk, and beyond 128 on later adapters.
    const HX_UINT32 n = size() == 128 ? 100 : 200;
    ASSERT_EQ(WriteTable(n), 0u);

    // The whole table goes in chunks of 32 entries: first 1, last 2, 0 between.
    const auto sets = port_.Passthrus(kChapType, true);
    // All positions are sent even when fewer entries are given: 128 / 32 = 4 chunks or 512 / 32 =
    // 16.
    ASSERT_EQ(sets.size(), size() / 32);
    for (std::size_t c = 0; c < sets.size(); ++c) {
        // By data type the offset counts bytes from the start of the table: chunk 1 is at 32 * 364
        // = 11648, chunk 2 at 23296.
        EXPECT_EQ(sets[c].offsetWord, kChapType | static_cast<std::uint32_t>(c * 32 * kFwEntry)) << c;
        // For four chunks the options run 1, 0, 0, 2.
        EXPECT_EQ(sets[c].options, c == 0 ? 1u : c + 1 == sets.size() ? 2u : 0u) << c;
        EXPECT_EQ(sets[c].dataLen, 11648u);
    }

    HX_UINT32 valid = 0;
    ASSERT_EQ(HXGetCHAPEntryNum(kHandle, &valid), 0u);
    EXPECT_EQ(valid, n);

    std::vector<CHAP_ENTRY> all(n);  // exactly the entries in use
    HX_UINT32 count = n;
    ASSERT_EQ(HXGetCHAPTable(kHandle, all.data(), &count), 0u);
    ASSERT_EQ(count, n);
    for (HX_UINT32 i = 0; i < n; ++i) EXPECT_TRUE(SameEntry(all[i], Numbered(i))) << i;

    // This read returns one record per position, used or not, so the buffer must hold the full
    // table.
    std::vector<CHAP_ENTRY> positions(size());
    count = 0;  // every position
    // A 0x6110 table with entries above position 4 and no empty mark is in
    // the form that needs conversion; the records come back all the same.
    const HX_UINT32 expected = GetParam().model == HX_MODEL_6110 ? HX_STATUS_CHAP_NEEDS_CONVERSION : 0u;
    ASSERT_EQ(HXGetCHAPTableMod(kHandle, positions.data(), &count), expected);
    ASSERT_EQ(count, size());
    for (HX_UINT32 i = 0; i < size(); ++i) {
        if (i < n) {
            EXPECT_TRUE(SameEntry(positions[i], Numbered(i))) << i;
        } else {
            EXPECT_TRUE(IsZero(positions[i])) << i;
        }
    }

    // The edges: the first position, both sides of the first chunk border, the last used and first
    // unused position (99 and 100, or 199 and 200), and the end of the table.
    for (HX_UINT32 i : {0u, 31u, 32u, n - 1, n, size() - 1}) {
        CHAP_ENTRY one{};
        ASSERT_EQ(HXGetCHAPTableEntry(kHandle, &one, i), 0u) << i;
        if (i < n) {
            EXPECT_TRUE(SameEntry(one, Numbered(i))) << i;
        } else {
            // Reading an unused position still succeeds; the empty name is what tells it apart.
            EXPECT_EQ(Name(one), "") << i;
        }
    }
}

TEST_P(ChapTableTest, LaterSeriesAccessesStayInThisPortsHalfOfTheRegion) {
    if (!later()) GTEST_SKIP() << "first-series adapters have no CHAP region";
    const auto otherBefore = RegionHalf(port_, 1 - GetParam().boardPort);
    // Two empty snapshots would compare equal and prove nothing.
    ASSERT_FALSE(otherBefore.empty());
    ASSERT_EQ(WriteTable(size()), 0u);
    CHAP_ENTRY e = Entry("single", "single-secret");
    ASSERT_EQ(HXSetCHAPTableEntry(kHandle, &e, size() - 1), 0u);
    std::vector<CHAP_ENTRY> positions(size());
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetCHAPTableMod(kHandle, positions.data(), &count), 0u);
    CHAP_ENTRY one{};
    ASSERT_EQ(HXGetCHAPTableEntry(kHandle, &one, size() - 1), 0u);
    EXPECT_TRUE(SameEntry(one, e));
    EXPECT_TRUE(SameEntry(positions[size() - 1], e));

    EXPECT_EQ(RegionHalf(port_, 1 - GetParam().boardPort), otherBefore);
    const auto [from, to] = OwnHalf();
    for (const auto& s : ChapRequests()) {
        // Requests by data type carry an offset into the table, not a flash address, so they
        // cannot be held against the half's limits.
        if (s.type() != kRawFlashType) continue;
        const std::uint32_t address = s.offsetWord & 0xFFFFFF;
        EXPECT_GE(address, from);
        // May equal the limit, since the half's end is exclusive.
        EXPECT_LE(address + s.dataLen, to);
    }
    // The table written by data type sits where the region accesses find it.
    const auto own = RegionHalf(port_, GetParam().boardPort);
    // Compares stored bytes with the caller's record directly, which relies on CHAP_ENTRY having
    // the same layout as the start of the stored entry.
    EXPECT_EQ(0, std::memcmp(own.data() + 5 * kFwEntry, &positions[5], sizeof(CHAP_ENTRY)));
}

TEST_P(ChapTableTest, SingleEntryWriteGoesToItsPosition) {
    CHAP_ENTRY e = Entry("iqn.2026-12.test:one", "one-secret-value", 0x3);
    ASSERT_EQ(HXSetCHAPTableEntry(kHandle, &e, 7), 0u);
    if (later()) {
        const auto writes = port_.Passthrus(kRawFlashType, true);
        ASSERT_EQ(writes.size(), 1u);
        // Position 7 lies 7 * 364 = 2548 bytes into the port's half.
        EXPECT_EQ(writes[0].offsetWord & 0xFFFFFF, OwnHalf().first + 7 * kFwEntry);
        EXPECT_EQ(writes[0].options, 3u);
        EXPECT_EQ(writes[0].dataLen, kFwEntry);
    } else {
        const auto writes = port_.Passthrus(kChapType, true);
        ASSERT_EQ(writes.size(), 2u);
        // Here the offset is relative to the table, with no region start or port half added.
        EXPECT_EQ(writes[0].offsetWord, kChapType | 7 * kFwEntry);
        EXPECT_EQ(writes[0].options, 1u);
        EXPECT_EQ(writes[1].options, 2u);
    }
    CHAP_ENTRY back{};
    ASSERT_EQ(HXGetCHAPTableEntry(kHandle, &back, 7), 0u);
    EXPECT_TRUE(SameEntry(back, e));
    HX_UINT32 valid = 0;
    ASSERT_EQ(HXGetCHAPEntryNum(kHandle, &valid), 0u);
    EXPECT_EQ(valid, 1u);
    CHAP_ENTRY found[1];
    HX_UINT32 count = 1;
    // The table read packs the entries in use: the one at position 7 comes back as record 0, and a
    // buffer of one is enough.
    ASSERT_EQ(HXGetCHAPTable(kHandle, found, &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_TRUE(SameEntry(found[0], e));
}

TEST_P(ChapTableTest, PositionsPastTheTableAreRefusedBeforeAnythingIsSent) {
    CHAP_ENTRY e = Entry("n", "s");
    // One entry more than the adapter holds, so the buffer really covers the count passed in and
    // only the limit can be the ground for refusal.
    std::vector<CHAP_ENTRY> table = NumberedTable(size() + 1);
    struct Case {
        const char* what;
        std::function<HX_UINT32()> call;
    };
    const Case cases[] = {
        {"get entry", [&] { return HXGetCHAPTableEntry(kHandle, &e, size()); }},
        {"set entry", [&] { return HXSetCHAPTableEntry(kHandle, &e, size()); }},
        {"get table", [&] { HX_UINT32 c = size() + 1; return HXGetCHAPTable(kHandle, table.data(), &c); }},
        {"set table", [&] { HX_UINT32 c = size() + 1; return HXSetCHAPTable(kHandle, table.data(), &c); }},
        {"set table mod", [&] { HX_UINT32 c = size() + 1; return HXSetCHAPTableMod(kHandle, table.data(), &c); }},
    };
    for (const auto& c : cases) {
        port_.ClearJournal();
        EXPECT_EQ(c.call(), HX_STATUS_INVALID_PARAMETER) << c.what;
        EXPECT_TRUE(ChapRequests().empty()) << c.what;
    }
}

TEST_P(ChapTableTest, EveryWrittenEntryIsCheckedNotOnlyTheFirst) {
    ASSERT_EQ(WriteTable(2), 0u);
    std::vector<CHAP_ENTRY> table = NumberedTable(3);
    // One over the limit, and in the last entry, so that checking only the first entries would
    // miss it.
    table[2].SecretLength = 101;
    for (auto write : {HXSetCHAPTable, HXSetCHAPTableMod}) {
        port_.ClearJournal();
        HX_UINT32 count = 3;
        EXPECT_EQ(write(kHandle, table.data(), &count), HX_STATUS_INVALID_PARAMETER);
        // The check covers all entries before the first chunk goes out; a bad entry therefore
        // cannot leave a table half written.
        EXPECT_TRUE(ChapRequests().empty());
    }
    table[2].SecretLength = 100;  // the longest secret is accepted
    HX_UINT32 count = 3;
    EXPECT_EQ(HXSetCHAPTable(kHandle, table.data(), &count), 0u);
    HX_UINT32 valid = 0;
    ASSERT_EQ(HXGetCHAPEntryNum(kHandle, &valid), 0u);
    EXPECT_EQ(valid, 3u);
}

TEST_P(ChapTableTest, WriteFailingHalfWayIsReportedAsFailed) {
    // The third chunk fails in the driver; the chunks after it still go.
    hxsim::FaultRule rule;
    rule.action = "reply";
    // The simulator's port number, which the fixture sets to 0 even when the adapter is the
    // board's second port.
    rule.port = 0;
    rule.command = INT_CC_SET_DATA;
    // Byte 8 of the passthru record holds the offset word; with 64 * 364 = 23296 in it, the rule
    // hits only the chunk that starts at position 64.
    rule.dataOffset = 8;
    rule.dataWord = kChapType | 64 * kFwEntry;
    rule.status = 1;
    port_.AddFault(rule);
    std::vector<CHAP_ENTRY> table = NumberedTable(size());
    for (auto write : {HXSetCHAPTable, HXSetCHAPTableMod}) {
        port_.ClearJournal();
        HX_UINT32 count = size();
        EXPECT_NE(write(kHandle, table.data(), &count), 0u);
        // One failed chunk does not cut the write short: all 4 or 16 chunks are sent, and the
        // failure shows only in the return value.
        EXPECT_EQ(port_.Passthrus(kChapType, true).size(), size() / 32);
        rule.name = "again";
        port_.AddFault(rule);
    }
}

TEST_P(ChapTableTest, ReadFailingAtAnEarlyChunkIsNeverHiddenByLaterChunks) {
    ASSERT_EQ(WriteTable(size()), 0u);
    // The second chunk fails wherever it is read from: by data type, or at
    // its raw flash address in this port's half of the region.
    for (std::uint32_t word : {kChapType | static_cast<std::uint32_t>(32 * kFwEntry),
                               kRawFlashType | (OwnHalf().first + static_cast<std::uint32_t>(32 * kFwEntry))}) {
        hxsim::FaultRule rule;
        rule.name = std::to_string(word);
        rule.action = "reply";
        rule.port = 0;
        rule.command = INT_CC_GET_DATA;
        rule.dataOffset = 8;
        rule.dataWord = word;
        rule.status = 1;
        // Keeps the rule armed, because three separate reads below must each run into it.
        rule.uses = -1;
        port_.AddFault(rule);
    }

    std::vector<CHAP_ENTRY> positions(size());
    HX_UINT32 count = 0;
    port_.ClearJournal();
    EXPECT_NE(HXGetCHAPTableMod(kHandle, positions.data(), &count), 0u);
    // A failed read reports no records, although the first chunk was read.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ChapRequests().size(), 2u) << "the read stops at the failed chunk";
    std::vector<CHAP_ENTRY> all(size());
    count = size();
    EXPECT_NE(HXGetCHAPTable(kHandle, all.data(), &count), 0u);
    // A marker value: it must still be there afterwards, as a failed count leaves the caller's
    // variable alone.
    HX_UINT32 valid = 77;
    EXPECT_NE(HXGetCHAPEntryNum(kHandle, &valid), 0u);
    EXPECT_EQ(valid, 77u);
}

INSTANTIATE_TEST_SUITE_P(Adapters, ChapTableTest,
                         ::testing::Values(Adapter{"Gen1_6110", HX_MODEL_6110, 0, 128},
                                           Adapter{"Gen2_6B42_port0", HX_MODEL_6B42, 0, 512},
                                           Adapter{"Gen3_6C42_port1", HX_MODEL_6C42, 1, 512}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace hxm::chaptest
