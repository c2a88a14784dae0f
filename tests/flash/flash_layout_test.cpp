// The flash layout cache: loading from the table in flash, broken tables, and
// that nothing of an earlier load survives a later one.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash/flash_test_util.h"
#include "hxm/hxm_firmware.h"
#include "support/trace_capture.h"

namespace hxm::fwtest {
namespace {

// Drives the layout loader, the slot lookups and the table copy against a simulated adapter,
// FwTestPort. A test either lets the loader read the table in the simulated flash or queues a
// crafted one with ServeLayout, then checks the returned status, the requests in the port's
// journal and what the slots hold. Queued replies and injected failures are counted: a test has to
// arm as many as its calls will cause loads, because once they are used up a load reads the
// simulated flash again. The journal keeps earlier traffic, so it is cleared before requests are
// counted.
constexpr HX_UINT32 kBadVersion = 0xFFFFFFFFu;

// A small table with the board configuration region where a test can see it.
std::vector<FltEntryDesc> SmallTable() {
    // Fields are region code, size, start and attribute. The end is not given here; FltBytes works
    // it out, so the second entry ends at 0x2F000 + 0x1000 - 1 = 0x2FFFF.
    return {{0x65, 0x10000, 0x10000, 2}, {0x71, 0x1000, 0x2F000, 4}, {0x6E, 0x20000, 0x40000, 2}};
}

// Reads one slot without forcing a reload, so a loaded cache answers it without traffic. A failed
// lookup fails the test but still returns the zeroed entry, which a later comparison would take
// for an empty slot.
HX_FLT_ENTRY Slot(FwTestPort& port, unsigned slot) {
    HX_FLT_ENTRY e{};
    EXPECT_EQ(GetGen2FlashLayoutEntry(port.handle(), slot, &e, false), 0u);
    return e;
}

// Pairs a model with the region list its loader is expected to use. The index into the list is the
// slot and the value there is the region code.
struct SeriesCase {
    HX_UINT32 model;
    const HX_UINT8* list;
};

class LayoutLoad : public ::testing::TestWithParam<SeriesCase> {};

// Builds the expected cache independently of the loader: for each slot it searches the table for
// the first entry with that slot's code, and expects a zeroed entry when there is none.
TEST_P(LayoutLoad, EverySlotHoldsTheFirstEntryOfItsCode) {
    FwTestPort port(GetParam().model);
    const auto flash = FlashLayout(port);
    // Cleared so that the two requests counted below belong to the load alone.
    port.ClearJournal();
    ASSERT_EQ(updateGen2FlashLayoutTable(port.handle()), 0u);

    // Two requests: the header, then the whole list in one read.
    const auto sent = port.Passthrus();
    // The list length comes from the header, so the header has to be read first. An entry takes 16
    // bytes, so a table of 10 entries would ask for 160 bytes in the second request.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].offsetWord, kHeaderWord);
    EXPECT_EQ(sent[0].dataLen, 8u);
    EXPECT_EQ(sent[1].offsetWord, kListWord);
    EXPECT_EQ(sent[1].dataLen, flash.size() * 16);

    HX_FLT_ENTRY table[kFltSlots];
    HX_UINT32 count = 0;
    // The last argument is false, so this copies what the load above cached rather than loading
    // again.
    ASSERT_EQ(GetGen2FlashLayoutTable(port.handle(), sizeof(table), table, &count, false), 0u);
    EXPECT_EQ(count, kFltSlots);
    for (unsigned slot = 0; slot < kFltEndSlot; ++slot) {
        const HX_UINT8 code = GetParam().list[slot];
        if (code == 0) continue;  // unused slot
        HX_FLT_ENTRY expected{};
        const auto it = std::find_if(flash.begin(), flash.end(), [&](const HX_FLT_ENTRY& e) { return e.RegionCode == code; });
        if (it != flash.end()) expected = *it;
        EXPECT_TRUE(SameEntry(table[slot], expected)) << "slot " << slot;
    }
    // The end slot has no region of its own and stays zeroed. Lookups return its number to say
    // that a region was not found.
    EXPECT_TRUE(SameEntry(table[kFltEndSlot], HX_FLT_ENTRY{}));
    EXPECT_EQ(FindFlashLayoutSlot(port.handle(), kRegionBoardConfig), kSlotBoardConfig);
    EXPECT_EQ(FindFlashLayoutSlot(port.handle(), kRegionVpd), kSlotVpd);
}

// The Series prefix also keeps these tests apart from the plain TESTs named LayoutLoad below:
// gtest registers them as Series/LayoutLoad, and it refuses one suite name with two fixture
// classes.
INSTANTIATE_TEST_SUITE_P(Series, LayoutLoad,
                         ::testing::Values(SeriesCase{HX_MODEL_6B42, Gen2RegionList},
                                           SeriesCase{HX_MODEL_6C42, Gen3RegionList},
                                           SeriesCase{HX_MODEL_6D42, Gen3RegionList}));

// The same slot number means different regions in the two lists, so a loader that used the Gen2
// list here would file 0x74 in slot 6 instead of 0x97.
TEST(LayoutLoad, Gen3ListPlacesItsOwnCodes) {
    FwTestPort port(HX_MODEL_6C42);
    ServeLayout(port, FltBytes(1, {{0x65, 0x10000, 0x10000}, {0x97, 0x100000, 0x100000}, {0x74, 0x1000, 0x30000}}));
    ASSERT_EQ(updateGen2FlashLayoutTable(port.handle()), 0u);
    EXPECT_EQ(Slot(port, 6).RegionCode, 0x97);  // Gen2 puts 0x74 in slot 6
    EXPECT_EQ(Slot(port, 6).Start, 0x100000u);
    // The served table does contain 0x74, but the Gen3 list has no slot for it, so the entry is
    // dropped and the lookup gives the end slot.
    EXPECT_EQ(FindFlashLayoutSlot(port.handle(), 0x74), kFltEndSlot);
}

// The second 0x71 entry differs in size, start and attribute, so any field taken from it shows up.
// A loader that let later entries overwrite earlier ones would give start 0x50000 and attribute 9.
TEST(LayoutLoad, DuplicateRegionTakesTheFirstEntry) {
    FwTestPort port(HX_MODEL_6B42);
    auto entries = SmallTable();
    entries.push_back({0x71, 0x2000, 0x50000, 9});
    ServeLayout(port, FltBytes(1, entries));
    ASSERT_EQ(updateGen2FlashLayoutTable(port.handle()), 0u);
    const HX_FLT_ENTRY e = Slot(port, kSlotBoardConfig);
    EXPECT_EQ(e.RegionCode, 0x71);
    EXPECT_EQ(e.Attribute, 4);
    EXPECT_EQ(e.Size, 0x1000u);
    EXPECT_EQ(e.Start, 0x2F000u);
    EXPECT_EQ(e.End, 0x2FFFFu);
}

// The parameter is the version number put into an otherwise good table header.
class BadVersion : public ::testing::TestWithParam<std::uint16_t> {};

// Starts from a good load, so the test also shows that a refused table clears the cache instead of
// leaving the old addresses in use.
TEST_P(BadVersion, FailsAndLeavesTheCacheEmptyUntilTheNextLoad) {
    FwTestPort port(HX_MODEL_6B42);
    ServeLayout(port, FltBytes(1, SmallTable()));
    ASSERT_EQ(updateGen2FlashLayoutTable(port.handle()), 0u);
    ASSERT_EQ(Slot(port, kSlotBoardConfig).Start, 0x2F000u);

    // Only the header is served: the list is never read after a bad version.
    const auto bad = FltBytes(GetParam(), SmallTable());
    // Two replies for two loads: the explicit one below, and the one that FindFlashLayoutSlot
    // starts because the cache is empty. With one reply the lookup would read the good table in
    // flash and find the region.
    port.ReplyTo(INT_CC_GET_DATA, kHeaderWord, ReplyRecord(true, {bad.begin(), bad.begin() + 8}), 2);
    port.ClearJournal();
    {
        test::TraceCapture trace;
        EXPECT_EQ(updateGen2FlashLayoutTable(port.handle()), kBadVersion);
        char line[128];
        std::snprintf(line, sizeof(line),
                      "updateGen2FlashLayoutTable: Error in Flash Layout Table Header Version=0x%x\n", GetParam());
        const auto lines = trace.Lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
    }
    EXPECT_EQ(port.Passthrus().size(), 1u);  // the list is not read

    // Empty: the lookup tries again, fails again, and finds nothing.
    EXPECT_EQ(FindFlashLayoutSlot(port.handle(), kRegionBoardConfig), kFltEndSlot);
    HX_FLT_ENTRY e{};
    // A stale value, so a lookup that returned 0 without filling in the entry would fail the
    // comparison.
    e.Start = 0x1234;
    // The served table is used up: this lookup loads from flash again.
    EXPECT_EQ(GetGen2FlashLayoutEntry(port.handle(), kSlotBoardConfig, &e, false), 0u);
    EXPECT_TRUE(SameEntry(e, FlashRegion(port, kRegionBoardConfig)));
}

// The accepted version is 1. 256 is 0x0100, the same two bytes in the other order, so it catches a
// header read with the wrong byte order.
INSTANTIATE_TEST_SUITE_P(Versions, BadVersion, ::testing::Values(0, 256, 0xFFFF));

// The simulator's broken boards carry these tables in their flash.
TEST(BrokenBoards, LayoutVersion256) {
    // Here the bad version sits in the simulated flash itself, so every further load meets it
    // again and no reply has to be queued.
    FwTestPort port(HX_MODEL_6B42, 1, "bad-flt-version");
    EXPECT_EQ(updateGen2FlashLayoutTable(port.handle()), kBadVersion);
    EXPECT_EQ(FindFlashLayoutSlot(port.handle(), kRegionBoardConfig), kFltEndSlot);
    std::vector<std::uint8_t> buffer(64);
    // Not found in the empty cache: the end slot, which the entry lookup refuses.
    EXPECT_EQ(vnutil_ReadFlashRegion(port.handle(), kRegionBoardConfig, 64, buffer.data()), HX_STATUS_INVALID_PARAMETER);
    HX_FLT_ENTRY e{};
    // The entry lookup finds the cache empty, loads again and passes on the loader's own status,
    // not a general one.
    EXPECT_EQ(GetGen2FlashLayoutEntry(port.handle(), kSlotBoardConfig, &e, false), kBadVersion);
    // Covers the region read above as well: without a layout it must not send a request for any
    // address outside the table.
    for (const auto& p : port.Passthrus()) EXPECT_TRUE(IsTableRead(p));
}

TEST(BrokenBoards, RegionListedTwice) {
    FwTestPort port(HX_MODEL_6B42, 1, "duplicate-region");
    const auto flash = FlashLayout(port);
    // Makes sure that the board really carries the duplicate; otherwise the comparison below would
    // pass without testing anything.
    ASSERT_EQ(std::count_if(flash.begin(), flash.end(), [](const HX_FLT_ENTRY& e) { return e.RegionCode == 0x71; }), 2);
    const auto first = std::find_if(flash.begin(), flash.end(), [](const HX_FLT_ENTRY& e) { return e.RegionCode == 0x71; });
    EXPECT_TRUE(SameEntry(Slot(port, kSlotBoardConfig), *first));
}

// The second table leaves out 0x71. Slots without an entry in the new table have to be emptied, or
// a region that has moved away would still be found at its old address 0x2F000.
TEST(LayoutLoad, RegionMissingFromTheTableAfterReloadIsGone) {
    FwTestPort port(HX_MODEL_6B42);
    ServeLayout(port, FltBytes(1, SmallTable()));
    HX_FLT_ENTRY table[kFltSlots];
    HX_UINT32 count = 0;
    ASSERT_EQ(GetGen2FlashLayoutTable(port.handle(), sizeof(table), table, &count, true), 0u);
    ASSERT_EQ(table[kSlotBoardConfig].Start, 0x2F000u);

    // Served more often than the one forced reload needs, so that the lookup below gets this table
    // too if it loads again.
    ServeLayout(port, FltBytes(1, {{0x65, 0x10000, 0x10000}, {0x6E, 0x20000, 0x40000}}), 4);
    ASSERT_EQ(GetGen2FlashLayoutTable(port.handle(), sizeof(table), table, &count, true), 0u);
    EXPECT_TRUE(SameEntry(table[kSlotBoardConfig], HX_FLT_ENTRY{}));
    EXPECT_EQ(FindFlashLayoutSlot(port.handle(), kRegionBoardConfig), kFltEndSlot);
    // A region that is still listed survives the reload: 0x6E is in slot 1.
    EXPECT_EQ(table[1].Start, 0x40000u);
}

// Breaks each of the two requests in turn after a good load. When the list fails, the header has
// already been accepted, so the loader has to drop the old cache in that case too.
TEST(LayoutLoad, FailedReadsLeaveTheCacheEmpty) {
    const struct {
        const char* name;
        HX_UINT32 failWord;
        const char* line;
    } cases[] = {
        {"header", kHeaderWord, "updateGen2FlashLayoutTable: Error Reading Flash Layout Table Header, status=0x"},
        {"list", kListWord, "updateGen2FlashLayoutTable: Error Reading Flash Layout Table, status=0x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FwTestPort port(HX_MODEL_6B42);
        ServeLayout(port, FltBytes(1, SmallTable()));
        ASSERT_EQ(updateGen2FlashLayoutTable(port.handle()), 0u);

        // Two failures: one for the reload here and one for the load that the entry lookup starts
        // further down. The status of both must be the same.
        port.FailNext(INT_CC_GET_DATA, c.failWord, hxsim::drv::kError, 2);
        test::TraceCapture trace;
        const HX_UINT32 rc = updateGen2FlashLayoutTable(port.handle());
        EXPECT_NE(rc, 0u);
        const auto lines = trace.Lines();
        // Compares the start of the line only, since the status printed after it depends on the
        // failure.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(c.line, 0) == 0; }));

        // The next lookup loads again; it fails too, and reports it.
        HX_FLT_ENTRY e{};
        EXPECT_EQ(GetGen2FlashLayoutEntry(port.handle(), kSlotBoardConfig, &e, false), rc);
        EXPECT_TRUE(SameEntry(e, HX_FLT_ENTRY{}));
    }
}

// The header counts the list in 4-byte words. The largest that fits is 1022: 8 + 1022 * 4 = 4096.
// The 1023 stored here gives 4100, and the loader has to refuse it from the header alone, before
// it asks for the list.
TEST(LayoutLoad, ListLongerThanItsSectorIsRefused) {
    FwTestPort port(HX_MODEL_6B42);
    auto table = FltBytes(1, SmallTable());
    StoreLe16(table.data(), 2, 1023);  // 4092 bytes after an 8-byte header: past the 4 KB sector
    ServeLayout(port, table);
    test::TraceCapture trace(HX_TRACE_ERROR | HX_TRACE_EXACT_LEVEL);
    EXPECT_EQ(updateGen2FlashLayoutTable(port.handle()), HX_STATUS_DATA_OVERRUN);
    EXPECT_EQ(trace.Lines(),
              std::vector<std::string>{
                  "updateGen2FlashLayoutTable: Flash Layout Table length 0x3ff beyond its sector, status=0x2000006b\n"});
    const auto sent = port.Passthrus();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].offsetWord, kHeaderWord);
}

TEST(LayoutLoad, ListFillingItsSectorIsRead) {
    FwTestPort port(HX_MODEL_6B42);
    // The third argument adds words after the entries. Three entries take 3 * 16 / 4 = 12 words,
    // so 1022 - 12 more bring the list to 1022 words, the most its sector holds.
    auto table = FltBytes(1, SmallTable(), 1022 - 12);
    ASSERT_EQ(table.size(), 4096u);
    ServeLayout(port, table);
    ASSERT_EQ(updateGen2FlashLayoutTable(port.handle()), 0u);
    const auto sent = port.Passthrus();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].dataLen, 4088u);
    EXPECT_EQ(Slot(port, kSlotBoardConfig).Start, 0x2F000u);
}

// The list is 28 bytes long, and 28 / 16 leaves one whole entry. The 12 bytes over carry a code, a
// size and a start but no end, so reading a fourth field would go past the list.
TEST(LayoutLoad, TrailingPartialEntryIsIgnored) {
    FwTestPort port(HX_MODEL_6B42);
    auto table = FltBytes(1, {{0x65, 0x10000, 0x10000}}, 3);  // 16 + 12 bytes
    table[8 + 16] = 0x71;                                     // looks like the start of an entry
    StoreLe32(table.data(), 8 + 16 + 4, 0x1000);
    StoreLe32(table.data(), 8 + 16 + 8, 0x2F000);
    ServeLayout(port, table);
    ASSERT_EQ(updateGen2FlashLayoutTable(port.handle()), 0u);
    EXPECT_EQ(Slot(port, 0).Start, 0x10000u);
    EXPECT_TRUE(SameEntry(Slot(port, kSlotBoardConfig), HX_FLT_ENTRY{}));
}

TEST(LayoutCache, LoadedOnceUntilClearedOrForced) {
    FwTestPort port(HX_MODEL_6B42);
    // Three servings for the three loads: the first lookup, the forced one, and the one after the
    // cache is cleared.
    ServeLayout(port, FltBytes(1, SmallTable()), 3);
    EXPECT_EQ(FindFlashLayoutSlot(port.handle(), kRegionBoardConfig), kSlotBoardConfig);  // loads
    port.ClearJournal();
    EXPECT_EQ(FindFlashLayoutSlot(port.handle(), kRegionBoardConfig), kSlotBoardConfig);
    EXPECT_EQ(Slot(port, kSlotBoardConfig).Start, 0x2F000u);
    // An empty journal means that both lookups were answered from the cache.
    EXPECT_TRUE(port.Journal().empty());

    HX_FLT_ENTRY e{};
    EXPECT_EQ(GetGen2FlashLayoutEntry(port.handle(), kSlotBoardConfig, &e, true), 0u);
    // A load takes two requests, header and list. The journal was last cleared before the cached
    // lookups, so these two come from the forced reload.
    EXPECT_EQ(port.Passthrus().size(), 2u);

    // An entry given to another adapter forgets what it had cached.
    ClearFlashLayoutCache(port.handle());
    port.ClearJournal();
    EXPECT_EQ(FindFlashLayoutSlot(port.handle(), kRegionBoardConfig), kSlotBoardConfig);
    EXPECT_EQ(port.Passthrus().size(), 2u);
}

// Both handles reach the same simulated adapter, so a difference between their entries can come
// only from the caches. Loading handle 2 must leave the first handle's 0x2F000 alone.
TEST(LayoutCache, CachesAreKeptPerHandle) {
    FwTestPort port(HX_MODEL_6B42);
    ServeLayout(port, FltBytes(1, SmallTable()));
    ASSERT_EQ(updateGen2FlashLayoutTable(port.handle()), 0u);
    // Another entry of the table sharing no cache with the first.
    globalDevice[2] = globalDevice[port.handle()];
    ServeLayout(port, FltBytes(1, {{0x65, 0x10000, 0x20000}, {0x71, 0x1000, 0x3E000}}));
    ASSERT_EQ(updateGen2FlashLayoutTable(2), 0u);
    HX_FLT_ENTRY e{};
    ASSERT_EQ(GetGen2FlashLayoutEntry(2, kSlotBoardConfig, &e, false), 0u);
    EXPECT_EQ(e.Start, 0x3E000u);
    EXPECT_EQ(Slot(port, kSlotBoardConfig).Start, 0x2F000u);
    // globalDevice is not local to the test, so the copied device handle and the cache of handle 2
    // are both dropped before it ends.
    globalDevice[2].hDevice = OSD_INVALID_HANDLE;
    ClearFlashLayoutCache(2);
}

// The handle is checked at both ends: 0, the first index past the adapter table, and the largest
// value.
TEST(LayoutCache, BadArguments) {
    FwTestPort port(HX_MODEL_6B42);
    HX_FLT_ENTRY e{};
    HX_UINT32 count = 7;
    test::TraceCapture trace;
    EXPECT_EQ(updateGen2FlashLayoutTable(0), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(updateGen2FlashLayoutTable(kAdapterTableSize), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(GetGen2FlashLayoutEntry(0xFFFFFFFFu, 0, &e, false), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(GetGen2FlashLayoutTable(kAdapterTableSize, sizeof(e), &e, &count, false), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(FindFlashLayoutSlot(kAdapterTableSize, 0x71), kFltEndSlot);
    ClearFlashLayoutCache(kAdapterTableSize);  // nothing to clear, nothing touched
    EXPECT_EQ(GetGen2FlashLayoutEntry(port.handle(), 0, nullptr, false), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetGen2FlashLayoutEntry(port.handle(), kFltEndSlot, &e, false), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetGen2FlashLayoutTable(port.handle(), 16, nullptr, &count, false), HX_STATUS_INVALID_PARAMETER);
    // Bad arguments are refused before any traffic, so not even the table is loaded.
    EXPECT_TRUE(port.Journal().empty());
    // The calls with a bad handle print nothing; these lines come from the three bad parameters.
    // 0x33 is 51, the end slot.
    const std::vector<std::string> expected = {
        "GetGen2FlashLayoutEntry: Invalid Parameter null FLT Entry structure\n",
        "GetGen2FlashLayoutEntry: Invalid Parameter Region=0x33\n",
        "GetGen2FlashLayoutTable: Invalid Parameter null FLT Entry structure\n",
    };
    EXPECT_EQ(trace.Lines(), expected);
}

TEST(LayoutCache, TableCopyIsBoundedByTheBuffer) {
    FwTestPort port(HX_MODEL_6B42);
    ServeLayout(port, FltBytes(1, SmallTable()));
    HX_FLT_ENTRY table[kFltSlots + 2];
    std::memset(static_cast<void*>(table), 0xAB, sizeof(table));
    HX_UINT32 count = 0;
    // 100 bytes hold six whole entries of 16 bytes, 96 bytes in all, so count is 6. Byte 100 is
    // the first one outside the stated size and must keep its 0xAB fill.
    ASSERT_EQ(GetGen2FlashLayoutTable(port.handle(), 100, table, &count, false), 0u);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(table[0].Start, 0x10000u);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(table);
    EXPECT_EQ(bytes[100], 0xAB);
    // Now the buffer has two entries more than the cache. The count stops at the cache's size, and
    // the fill behind it has to be zeroed.
    ASSERT_EQ(GetGen2FlashLayoutTable(port.handle(), sizeof(table), table, &count, false), 0u);
    EXPECT_EQ(count, kFltSlots);
    EXPECT_TRUE(SameEntry(table[kFltSlots], HX_FLT_ENTRY{}));  // cleared beyond the cache
}

// Needs no port: the code comes from the Gen2 list and not from an adapter's table. Slot 51 is the
// end slot and has no code.
TEST(SlotLookups, Gen2SlotToRegionCode) {
    HX_UINT8 code = 0;
    EXPECT_EQ(vnutil_Gen2SlotToRegionCode(25, &code), 0u);
    EXPECT_EQ(code, 0x71);
    EXPECT_EQ(vnutil_Gen2SlotToRegionCode(0, &code), 0u);
    EXPECT_EQ(code, 0x65);
    EXPECT_EQ(vnutil_Gen2SlotToRegionCode(51, &code), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vnutil_Gen2SlotToRegionCode(25, nullptr), HX_STATUS_INVALID_PARAMETER);
}

TEST(SlotLookups, RegionBySlot) {
    FwTestPort port(HX_MODEL_6B42);
    ServeLayout(port, FltBytes(1, SmallTable()));
    HX_UINT8 code = 0;
    HX_FLT_ENTRY e{};
    EXPECT_EQ(vnutil_GetRegionBySlot(port.handle(), kSlotBoardConfig, &code, &e), 0u);
    EXPECT_EQ(code, 0x71);
    EXPECT_EQ(e.Start, 0x2F000u);
    // One output may be left out.
    code = 0;
    EXPECT_EQ(vnutil_GetRegionBySlot(port.handle(), kSlotBoardConfig, &code, nullptr), 0u);
    EXPECT_EQ(code, 0x71);
    EXPECT_EQ(vnutil_GetRegionBySlot(port.handle(), kSlotBoardConfig, nullptr, &e), 0u);
    EXPECT_EQ(vnutil_GetRegionBySlot(port.handle(), kSlotBoardConfig, nullptr, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vnutil_GetRegionBySlot(port.handle(), kFltEndSlot, &code, &e), HX_STATUS_INVALID_PARAMETER);
}

// 0x2000009b in the exit line is the returned HX_STATUS_MODEL_NOT_SUPPORTED. The model is checked
// before the layout is needed, so the journal stays empty.
TEST(SlotLookups, RegionBySlotNeedsGen2) {
    FwTestPort port(HX_MODEL_6110);
    test::TraceCapture trace;
    HX_UINT8 code = 0;
    HX_FLT_ENTRY e{};
    EXPECT_EQ(vnutil_GetRegionBySlot(port.handle(), 1, &code, &e), HX_STATUS_MODEL_NOT_SUPPORTED);
    const std::vector<std::string> expected = {
        "Enter: vnutil_GetDCBXPortRegion, isILDAPIMode=0, isHybridMode=0, FeatureMask1=0x0",
        "Exit: vnutil_GetDCBXPortRegion, rc=0x2000009b",
    };
    // Neither line ends the line: the file holds them run together.
    const auto raw = trace.Lines();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_NE(raw[0].find(expected[0]), std::string::npos);
    EXPECT_NE(raw[0].find(expected[1]), std::string::npos);
    EXPECT_TRUE(port.Journal().empty());
}

}  // namespace
}  // namespace hxm::fwtest

namespace hxm::fwtest {
namespace {

// A layout entry is outside data: one whose region leaves the flash, or whose
// size disagrees with its start and end, fails the table read, and nothing is
// sized or addressed from it.
struct BadEntryCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* what;
    std::uint32_t size;
    std::uint32_t start;
    std::uint32_t end;
};

class BadEntry : public ::testing::TestWithParam<BadEntryCase> {
protected:
    // SmallTable with its board configuration entry (the second) replaced.
    static std::vector<std::uint8_t> Table(const BadEntryCase& c) {
        auto bytes = FltBytes(1, SmallTable());
        // Skips the 8-byte header and the first 16-byte entry. Within an entry the size is at byte
        // 4, the start at 8 and the end at 12.
        std::uint8_t* entry = bytes.data() + 8 + 16;
        StoreLe32(entry, 4, c.size);
        StoreLe32(entry, 8, c.start);
        StoreLe32(entry, 12, c.end);
        return bytes;
    }
};

TEST_P(BadEntry, FailsTheTableReadAndLeavesTheCacheEmpty) {
    FwTestPort port(HX_MODEL_6B42);
    ServeLayout(port, Table(GetParam()));
    {
        test::TraceCapture trace;
        EXPECT_EQ(updateGen2FlashLayoutTable(port.handle()), HX_STATUS_GET_PASSTHRU_FAILED);
        bool said = false;
        for (const auto& line : trace.Lines())
            said = said || line.find("Flash Layout Table entry of region 0x71 out of range") != std::string::npos;
        EXPECT_TRUE(said);
    }
    // The entries before it (slot 0, region 0x65) are not kept either.
    HX_FLT_ENTRY table[kFltSlots];
    HX_UINT32 count = 0;
    ServeLayout(port, Table(GetParam()));
    // The first serving was used by the load above, so the table is served again for this forced
    // one. The array starts uninitialised: finding every slot zeroed shows that the copy clears
    // the caller's buffer even when it fails.
    EXPECT_EQ(GetGen2FlashLayoutTable(port.handle(), sizeof(table), table, &count, true), HX_STATUS_GET_PASSTHRU_FAILED);
    for (unsigned slot = 0; slot < kFltSlots; ++slot) EXPECT_TRUE(SameEntry(table[slot], HX_FLT_ENTRY{})) << slot;
}

TEST_P(BadEntry, FlashRewriteTestStopsWithoutTouchingARegion) {
    FwTestPort port(HX_MODEL_6B42);
    ServeLayout(port, Table(GetParam()));
    port.ClearJournal();
    EXPECT_EQ(HXTestNVRAMFlashWrite(port.handle(), 0), HX_STATUS_GET_PASSTHRU_FAILED);
    const auto sent = port.Passthrus();
    // Without this an empty journal would pass the loop below unnoticed. The table reads show that
    // the test got as far as the layout and stopped there.
    EXPECT_FALSE(sent.empty());
    for (const auto& p : sent) EXPECT_TRUE(IsTableRead(p)) << "a region was read or written";
}

// The addressable flash ends at 0xFFFFFF. In the first case the end wraps in 32 bits to 0x1EFFF,
// so start + size - 1 agrees with it and the entry has to be caught in another way. The second and
// third cases agree with themselves too and fail only on the limit; the last two lie inside the
// flash but contradict themselves.
INSTANTIATE_TEST_SUITE_P(
    Entries, BadEntry,
    ::testing::Values(BadEntryCase{"SizeOf4GB", 0xFFFF0000u, 0x2F000, 0x2F000 + 0xFFFF0000u - 1},
                      BadEntryCase{"StartBeyondTheFlash", 0x1000, 0x1000000, 0x1000FFF},
                      BadEntryCase{"RunsPastTheEndOfTheFlash", 0x1000, 0xFFF800, 0x10007FF},
                      BadEntryCase{"SizeDisagreesWithStartAndEnd", 0x2000, 0x2F000, 0x2FFFF},
                      BadEntryCase{"EndBeforeStart", 0x1000, 0x2F000, 0x2E000}),
    [](const auto& info) { return std::string(info.param.what); });

// The accepting side of the entry checks: 0xFFF000 + 0x1000 - 1 = 0xFFFFFF is still inside. An
// all-zero entry has no last byte, so its end of 0 cannot equal start + size - 1, and it must be
// let through as empty.
TEST(LayoutLoad, EmptyEntriesAndAnEntryEndingAtTheLastByteAreTaken) {
    FwTestPort port(HX_MODEL_6B42);
    auto entries = SmallTable();
    entries[1] = {0x71, 0x1000, 0xFFF000};  // the last 4 KB of the addressable flash
    ServeLayout(port, FltBytes(1, entries, 4));  // and one all-zero entry
    ASSERT_EQ(updateGen2FlashLayoutTable(port.handle()), 0u);
    EXPECT_EQ(Slot(port, kSlotBoardConfig).End, 0xFFFFFFu);
}

}  // namespace
}  // namespace hxm::fwtest
