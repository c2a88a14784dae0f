// Region reads and writes by region code: the chunks and their options as
// sent, the bounds of the region, and writes after the layout changed.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash/flash_test_util.h"
#include "ground/trace.h"
#include "support/trace_capture.h"

namespace hxm::fwtest {
namespace {

// Reads and writes regions of a simulated adapter by region code and compares three views of the
// result: the caller's buffer, the requests the port recorded, and the flash contents fetched with
// ReadFlash. The region calls look the address up in the layout cache, which may load the table
// first; RegionRequests leaves those table reads out, so the counts cover region data only.
// Expected addresses come from the layout and are not written into the tests, except where a test
// serves its own table. The tests at the end change or empty the cache between load and write, to
// show that a write follows the current table.
constexpr HX_UINT8 kBigRegion = 0x6E;  // 128 KB in the simulated Gen2 flash

// Matches whole lines, including the newline at the end.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> out(size);
    // i * 31 alone repeats every 256 bytes, so chunks sent in the wrong order would look right.
    // Adding i >> 9 raises each 32 KB chunk by 64 over the one before, so the four chunks of a 128
    // KB write all differ.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
    return out;
}

// Gives each test a fresh Gen2 adapter, with its own journal and queued replies.
class RegionTest : public ::testing::Test {
protected:
    RegionTest() : port_(HX_MODEL_6B42) {}
    FwTestPort port_;
};

TEST_F(RegionTest, SmallBufferReadsOneLimitedChunk) {
    const HX_FLT_ENTRY region = FlashRegion(port_, kRegionBoardConfig);
    // Fetched before the journal is cleared, so that the requests checked below are those of the
    // read under test.
    const auto expected = port_.ReadFlash(region.Start, 100);
    port_.ClearJournal();
    test::TraceCapture trace;
    // The fill differs from zero, so bytes that were cleared can be told from bytes that were left
    // alone.
    std::vector<std::uint8_t> buffer(100, 0xEE);
    ASSERT_EQ(vnutil_ReadFlashRegion(port_.handle(), kRegionBoardConfig, 100, buffer.data()), 0u);
    EXPECT_EQ(buffer, expected);

    const auto sent = RegionRequests(port_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, INT_CC_GET_DATA);
    EXPECT_EQ(sent[0].recordSize, kPassthru64Size);
    EXPECT_EQ(sent[0].offsetWord, HX_DATA_RAW_FLASH | region.Start);
    EXPECT_EQ(sent[0].dataLen, 100u);
    EXPECT_EQ(sent[0].options, 0u);

    char line[160];
    std::snprintf(line, sizeof(line),
                  "vnutil_GetFlashRegion, RegionSize=0x%x - buffer too small=0x64, Limiting the size of Region Read\n",
                  region.Size);
    const auto lines = trace.Lines();
    EXPECT_TRUE(HasLine(lines, line));
    std::snprintf(line, sizeof(line),
                  "ReadFlashRegion:ChunkNum=0, ChunkSize=0x64, CommitOpt=0, bytesYetToSend=0x64, offSet=0x%x, Device=1\n",
                  region.Start);
    EXPECT_TRUE(HasLine(lines, line));
    EXPECT_TRUE(HasLine(lines, "Exit: vnutil_GetFlashRegion: ret = 0\n"));
    // The first 25 bytes, one per line, at the dump level.
    std::vector<std::string> dumped;
    for (const auto& l : lines) {
        if (l.rfind("***FlashData=0x", 0) == 0) dumped.push_back(l);
    }
    std::vector<std::string> expectedDump;
    for (int i = 0; i < 25; ++i) {
        std::snprintf(line, sizeof(line), "***FlashData=0x%x  **\n", expected[i]);
        expectedDump.push_back(line);
    }
    // Comparing the full list also shows that no further byte is dumped, although 100 were read.
    EXPECT_EQ(dumped, expectedDump);
}

// 0x20000 / 16384 = 8 requests, each starting where the one before ended. The buffer is 16 bytes
// longer than the region: the read stops at the region's end and the spare bytes come back zeroed.
TEST_F(RegionTest, WholeRegionReadsIn16KChunks) {
    const HX_FLT_ENTRY region = FlashRegion(port_, kBigRegion);
    ASSERT_EQ(region.Size, 0x20000u);
    const auto expected = port_.ReadFlash(region.Start, region.Size);
    port_.ClearJournal();
    std::vector<std::uint8_t> buffer(region.Size + 16, 0xEE);
    ASSERT_EQ(vnutil_GetFlashRegion(port_.handle(), kBigRegion, static_cast<HX_UINT32>(buffer.size()), 0, false,
                                    buffer.data()),
              0u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + region.Size, buffer.end(), [](std::uint8_t b) { return b == 0; }));
    const auto sent = RegionRequests(port_);
    ASSERT_EQ(sent.size(), 8u);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(sent[k].offsetWord, HX_DATA_RAW_FLASH | (region.Start + k * 16384));
        EXPECT_EQ(sent[k].dataLen, 16384u);
    }
}

TEST_F(RegionTest, ReadFromAnOffsetStopsAtTheRegionEnd) {
    const HX_FLT_ENTRY region = FlashRegion(port_, kRegionBoardConfig);
    // Leaves 10 bytes of the region, while the call asks for 100. The request must be cut to 10,
    // and the other 90 bytes of the buffer are zeroed instead of being filled from whatever
    // follows in flash.
    const HX_UINT32 offset = region.Size - 10;
    const auto expected = port_.ReadFlash(region.Start + offset, 10);
    port_.ClearJournal();
    std::vector<std::uint8_t> buffer(100, 0xEE);
    ASSERT_EQ(vnutil_GetFlashRegion(port_.handle(), kRegionBoardConfig, 100, offset, true, buffer.data()), 0u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 10, buffer.end(), [](std::uint8_t b) { return b == 0; }));
    const auto sent = RegionRequests(port_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].offsetWord, HX_DATA_RAW_FLASH | (region.Start + offset));
    EXPECT_EQ(sent[0].dataLen, 10u);

    // Past the end there is nothing to read.
    port_.ClearJournal();
    EXPECT_EQ(vnutil_GetFlashRegion(port_.handle(), kRegionBoardConfig, 100, region.Size + 1, false, buffer.data()),
              HX_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(RegionRequests(port_).empty());
}

// The second of eight chunks fails. The first 16384 bytes stay in the buffer, everything after
// them is zero and not the 0xEE fill, and no third request is sent.
TEST_F(RegionTest, FailedChunkKeepsWhatWasRead) {
    const HX_FLT_ENTRY region = FlashRegion(port_, kBigRegion);
    const auto expected = port_.ReadFlash(region.Start, 16384);
    // Aimed at the second chunk's address, so the table reads and the first chunk still succeed.
    port_.FailNext(INT_CC_GET_DATA, HX_DATA_RAW_FLASH | (region.Start + 16384), hxsim::drv::kError);
    port_.ClearJournal();
    std::vector<std::uint8_t> buffer(region.Size, 0xEE);
    test::TraceCapture trace(HX_TRACE_ERROR | HX_TRACE_EXACT_LEVEL);
    const HX_UINT32 rc = vnutil_ReadFlashRegion(port_.handle(), kBigRegion, region.Size, buffer.data());
    EXPECT_NE(rc, 0u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 16384, buffer.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(RegionRequests(port_).size(), 2u);
    char line[96];
    std::snprintf(line, sizeof(line), "vnutil_GetFlashRegion: Error Reading Flash Data, status=0x%x\n", rc);
    EXPECT_TRUE(HasLine(trace.Lines(), line));
}

TEST_F(RegionTest, DataDumpOffLeavesTheBytesOut) {
    test::TraceCapture trace;
    std::vector<std::uint8_t> buffer(64);
    {
        // The dump is off only inside this block. The read itself must still succeed; the bytes
        // are merely kept out of the trace.
        ScopedDataDumpOff off;
        ASSERT_EQ(vnutil_ReadFlashRegion(port_.handle(), kRegionChap, 64, buffer.data()), 0u);
    }
    const auto lines = trace.Lines();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("***FlashData", 0) == 0; }));
}

TEST_F(RegionTest, ReadRefusals) {
    std::vector<std::uint8_t> buffer(16);
    test::TraceCapture trace;
    // A missing buffer is reported as too small, not as an invalid parameter.
    EXPECT_EQ(vnutil_ReadFlashRegion(port_.handle(), kRegionBoardConfig, 16, nullptr), HX_STATUS_BUFFER_TOO_SMALL);
    // The table has no region 0xEE, so this one fails in the layout lookup. Its status is the
    // 0x20000064 in the line checked below.
    EXPECT_EQ(vnutil_ReadFlashRegion(port_.handle(), 0xEE, 16, buffer.data()), HX_STATUS_INVALID_PARAMETER);
    const auto lines = trace.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("Exit: vnutil_GetFlashRegion, RegionSize=0x", 0) == 0 && l.find("- buffer is NULL") != std::string::npos;
    }));
    EXPECT_TRUE(HasLine(lines, "Exit: vnutil_GetFlashRegion - Unable to get FLT Entry: ret = 0x20000064\n"));
    EXPECT_TRUE(RegionRequests(port_).empty());
}

// The model is checked before anything is sent, hence the empty journal. Both calls are refused
// with the same status, but at the error level only the read leaves a line.
TEST(RegionGen1, NotSupported) {
    FwTestPort port(HX_MODEL_6110);
    std::vector<std::uint8_t> buffer(16);
    test::TraceCapture trace(HX_TRACE_ERROR | HX_TRACE_EXACT_LEVEL);
    EXPECT_EQ(vnutil_ReadFlashRegion(port.handle(), kRegionBoardConfig, 16, buffer.data()), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_EQ(vnutil_WriteFlashRegion(port.handle(), kRegionBoardConfig, 16, buffer.data()), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_EQ(trace.Lines(),
              std::vector<std::string>{"Exit: vnutil_GetFlashRegion - NON-VALID Adapter TYPE: ret = 0x2000009b\n"});
    EXPECT_TRUE(port.Journal().empty());
}

struct WriteCase {
    HX_UINT32 length;
    HX_UINT32 offset;
    // One commit option per expected chunk, so the length of this list is also the number of
    // requests. A 64 KB sector takes two 32 KB chunks: 1 marks the first of a sector, 2 the one
    // that completes the write or the sector, and 3 a chunk that is both.
    std::vector<HX_UINT32> options;
};

// Adds the parameter through WithParamInterface because RegionTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class RegionWrite : public RegionTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(RegionWrite, ChunksAndCommitOptions) {
    const WriteCase& c = GetParam();
    const HX_FLT_ENTRY region = FlashRegion(port_, kBigRegion);
    const auto data = Pattern(c.length, 0x11);
    port_.ClearJournal();
    ASSERT_EQ(vnutil_setFlashRegion(port_.handle(), kBigRegion, c.length, c.offset, true, data.data()), 0u);

    const auto sent = RegionRequests(port_);
    // Has to stop the test on a mismatch, since the loop uses the same index for the requests and
    // for the options.
    ASSERT_EQ(sent.size(), c.options.size());
    std::vector<std::uint8_t> written;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(sent[k].command, INT_CC_SET_DATA);
        EXPECT_EQ(sent[k].recordSize, kPassthru64Size);
        EXPECT_EQ(sent[k].offsetWord, HX_DATA_RAW_FLASH | (region.Start + c.offset + k * 32768)) << k;
        EXPECT_EQ(sent[k].options, c.options[k]) << k;
        written.insert(written.end(), sent[k].data.begin(), sent[k].data.end());
    }
    // Checks the data twice: as sent, joined in request order, and as it ended up in flash.
    EXPECT_EQ(written, data);
    EXPECT_EQ(port_.ReadFlash(region.Start + c.offset, c.length), data);
}

// 96 KB is one full sector, 1 and 2, and then a single chunk with 3. 40000 bytes are 32768 + 7232:
// the short second chunk still ends its sector and gets 2. 100 bytes fit in one chunk, so it gets
// 3.
INSTANTIATE_TEST_SUITE_P(Sizes, RegionWrite,
                         ::testing::Values(WriteCase{96 * 1024, 0, {1, 2, 3}}, WriteCase{32 * 1024, 0, {3}},
                                           WriteCase{64 * 1024, 0, {1, 2}}, WriteCase{100, 0, {3}},
                                           WriteCase{128 * 1024, 0, {1, 2, 1, 2}},
                                           WriteCase{40000, 0, {1, 2}},
                                           // Ends exactly at the end of the region.
                                           WriteCase{64 * 1024, 64 * 1024, {1, 2}}));

// Looks at the second of two chunks. 40000 - 32768 = 7232 bytes are left, which is both the
// chunk's size and what is still to be sent, and 0x8000 is the first chunk, already sent.
TEST_F(RegionTest, WriteChunkTraceLine) {
    const HX_FLT_ENTRY region = FlashRegion(port_, kBigRegion);
    const auto data = Pattern(40000, 3);
    test::TraceCapture trace;
    ASSERT_EQ(vnutil_WriteFlashRegion(port_.handle(), kBigRegion, 40000, data.data()), 0u);
    char line[200];
    std::snprintf(line, sizeof(line),
                  "ChunkNum=1, ChunkSize=0x%x, chunksPerSector=2, CommitOpt=2, bytesYetToSend=0x%x, bytesSent=0x8000, "
                  "offSet=0x%x, Device=1\n",
                  40000 - 32768, 40000 - 32768, region.Start + 32768);
    const auto lines = trace.Lines();
    EXPECT_TRUE(HasLine(lines, line)) << line;
    EXPECT_TRUE(HasLine(lines, "Exit: vnutil_setFlashRegion: ret = 0\n"));
}

TEST_F(RegionTest, WriteNeverReachesPastTheRegionEnd) {
    const HX_FLT_ENTRY region = FlashRegion(port_, kBigRegion);
    // Covers the last 16 bytes of the region and the first 16 behind it, so a write that crossed
    // the end would change it.
    const auto before = port_.ReadFlash(region.Start + region.Size - 16, 32);
    port_.ClearJournal();
    const struct {
        HX_UINT32 length;
        HX_UINT32 offset;
    } cases[] = {
        {region.Size + 1, 0},            // longer than the region
        {0x1000, region.Size - 0xFFF},   // starts inside, ends one byte past
        {0x1000, region.Size},           // starts at the end
        {16, 0xFFFFFFF8u},               // offset + length wraps in 32 bits
    };
    for (const auto& c : cases) {
        // Large enough for every length in the cases, so a write that was wrongly accepted would
        // still read valid memory and fail on the checks instead.
        std::vector<std::uint8_t> big(std::max<HX_UINT32>(c.length, 0x1000), 0x5A);
        EXPECT_EQ(vnutil_setFlashRegion(port_.handle(), kBigRegion, c.length, c.offset, false, big.data()),
                  HX_STATUS_DATA_OVERRUN)
            << c.offset;
    }
    // Writes report a null buffer as an overrun, unlike reads.
    EXPECT_EQ(vnutil_WriteFlashRegion(port_.handle(), kBigRegion, 16, nullptr), HX_STATUS_DATA_OVERRUN);
    EXPECT_TRUE(RegionRequests(port_).empty());
    EXPECT_EQ(port_.ReadFlash(region.Start + region.Size - 16, 32), before);
}

// 96 KB goes out as three chunks, and the third, at 64 KB, is made to fail. It still counts as a
// request, so three are expected.
TEST_F(RegionTest, FailedChunkStopsTheWrite) {
    const HX_FLT_ENTRY region = FlashRegion(port_, kBigRegion);
    const auto data = Pattern(96 * 1024, 0x40);
    const auto third = port_.ReadFlash(region.Start + 65536, 32768);
    port_.FailNext(INT_CC_SET_DATA, HX_DATA_RAW_FLASH | (region.Start + 65536), hxsim::drv::kError);
    port_.ClearJournal();
    test::TraceCapture trace(HX_TRACE_ERROR | HX_TRACE_EXACT_LEVEL);
    EXPECT_NE(vnutil_WriteFlashRegion(port_.handle(), kBigRegion, static_cast<HX_UINT32>(data.size()), data.data()), 0u);
    EXPECT_EQ(RegionRequests(port_).size(), 3u);
    EXPECT_TRUE(HasLine(trace.Lines(), "***** ERROR: vnutil_setFlashRegion: ioctl failed.\n"));
    // The sector written before the failure stays written; the failed chunk is not.
    const auto first = port_.ReadFlash(region.Start, 65536);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin()));
    EXPECT_EQ(port_.ReadFlash(region.Start + 65536, 32768), third);
}

// A write by region code goes only where the current table puts the region.
class StaleCache : public RegionTest {
protected:
    void SetUp() override {
        ServeLayout(port_, FltBytes(1, {{0x65, 0x10000, 0x10000}, {0x71, 0x1000, 0x2F000}}));
        // Fills the cache with 0x71 at 0x2F000, the address that must not be used once the table
        // has changed.
        ASSERT_EQ(updateGen2FlashLayoutTable(port_.handle()), 0u);
        ASSERT_EQ(FindFlashLayoutSlot(port_.handle(), kRegionBoardConfig), kSlotBoardConfig);
        port_.ClearJournal();
    }
    void ExpectWriteRefused() {
        const std::vector<std::uint8_t> data(64, 0xA5);
        EXPECT_EQ(vnutil_WriteFlashRegion(port_.handle(), kRegionBoardConfig, 64, data.data()), HX_STATUS_DATA_OVERRUN);
        // Looks at all requests, not just those for regions, so a write to any address would be
        // noticed.
        for (const auto& p : port_.Passthrus()) EXPECT_NE(p.command, INT_CC_SET_DATA);
    }
};

TEST_F(StaleCache, RegionLeftTheTable) {
    // Three servings: the forced reload uses one, and the others keep the write's own lookup on
    // this table if it loads again. The simulated flash lists the region, so falling back to it
    // would let the write through.
    ServeLayout(port_, FltBytes(1, {{0x65, 0x10000, 0x10000}}), 3);
    HX_FLT_ENTRY e{};
    ASSERT_EQ(GetGen2FlashLayoutEntry(port_.handle(), 0, &e, true), 0u);
    ExpectWriteRefused();
}

TEST_F(StaleCache, ReloadFailed) {
    // The first failure goes to the reload. The others meet the loads that the write may start
    // itself because the cache is empty; if one of those succeeded, the region would be found
    // again.
    port_.FailNext(INT_CC_GET_DATA, kHeaderWord, hxsim::drv::kError, 3);
    EXPECT_NE(updateGen2FlashLayoutTable(port_.handle()), 0u);
    ExpectWriteRefused();
}

TEST_F(StaleCache, EntryGivenToAnotherAdapter) {
    // What the open path does when the entry is claimed for another port:
    // the old adapter's addresses go, and the next lookup reads this one's table.
    ClearFlashLayoutCache(port_.handle());
    ServeLayout(port_, FltBytes(1, {{0x65, 0x10000, 0x10000}, {0x71, 0x1000, 0x3E000}}), 2);
    const std::vector<std::uint8_t> data(64, 0xA5);
    ASSERT_EQ(vnutil_WriteFlashRegion(port_.handle(), kRegionBoardConfig, 64, data.data()), 0u);
    const auto sent = RegionRequests(port_);
    ASSERT_EQ(sent.size(), 1u);
    // The address comes from the newly served table, not from the 0x2F000 cached in SetUp.
    EXPECT_EQ(sent[0].offsetWord, HX_DATA_RAW_FLASH | 0x3E000u);
}

}  // namespace
}  // namespace hxm::fwtest
