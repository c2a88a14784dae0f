// HXTestNVRAMFlashWrite: regions read and written back unchanged, through the
// public export.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash/flash_test_util.h"
#include "ground/trace.h"
#include "support/trace_capture.h"
#include "hxm/hxm.h"

namespace hxm::fwtest {
namespace {

// Rewrites flash regions in place through HXTestNVRAMFlashWrite and checks that the adapter gets
// back the same bytes it held. A test runs the call on a simulated port, then judges it by the
// passthru requests the port recorded, the captured trace and the returned status. Where the
// contents matter, a snapshot of the first 0x400000 bytes of flash from before the call is
// compared with one taken after it. The test's own flash reads are kept out of the count by
// clearing the journal or dropping table reads.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The bytes the raw flash writes of a test put where, in order.
struct Written {
    HX_UINT32 start = 0;
    std::vector<std::uint8_t> bytes;
};

// Joins the SET_DATA requests into one buffer and expects each to begin where the one before
// ended: after 0x400 bytes at 0x1000 the next address must be 0x1400. A gap is reported but
// collecting goes on. With no writes, start stays 0 and bytes empty, so callers check the size
// too.
Written ContiguousWrites(const std::vector<PassthruSent>& sent) {
    Written w;
    bool first = true;
    for (const auto& p : sent) {
        if (p.command != INT_CC_SET_DATA) continue;
        EXPECT_EQ(p.offsetWord & HX_DATA_TYPE_MASK, HX_DATA_RAW_FLASH);
        const HX_UINT32 address = p.offsetWord & HX_DATA_OFFSET_MASK;
        if (first) w.start = address;
        EXPECT_EQ(address, w.start + w.bytes.size());
        w.bytes.insert(w.bytes.end(), p.data.begin(), p.data.end());
        first = false;
    }
    return w;
}

// GoogleTest builds a new fixture for each test, so recorded requests and queued faults do not
// carry over to the next one.
class FlashRewrite : public ::testing::Test {
protected:
    FlashRewrite() : port_(HX_MODEL_6B42) {}
    FwTestPort port_;
};

TEST_F(FlashRewrite, OneRegionWritesExactlyItsBytesAndLeavesFlashUnchanged) {
    const HX_FLT_ENTRY region = FlashRegion(port_, kRegionBoardConfig);
    const auto before = port_.ReadFlash(0, 0x400000);
    port_.ClearJournal();
    std::vector<std::string> lines;
    {
        test::TraceCapture trace;
        ASSERT_EQ(HXTestNVRAMFlashWrite(port_.handle(), kRegionBoardConfig), 0u);
        lines = trace.Lines();
    }

    const auto sent = RegionRequests(port_);
    const Written w = ContiguousWrites(sent);
    EXPECT_EQ(w.start, region.Start);
    // The three-iterator std::equal below takes as many bytes from before as w holds, so a wrong
    // size has to end the test here. The snapshot starts at address 0, which makes region.Start a
    // direct index into it.
    ASSERT_EQ(w.bytes.size(), region.Size);
    EXPECT_TRUE(std::equal(w.bytes.begin(), w.bytes.end(), before.begin() + region.Start));
    port_.ClearJournal();
    EXPECT_EQ(port_.ReadFlash(0, 0x400000), before);

    char line[160];
    EXPECT_TRUE(HasLine(lines, "Enter: HXTestNVRAMFlashWrite\n"));
    std::snprintf(line, sizeof(line),
                  "HXTestNVRAMFlashWrite: vnutil_GetFlashRegion()   SUCCESS, Region=0x71, Buff Size=0x%x\n", region.Size);
    EXPECT_TRUE(HasLine(lines, line));
    std::snprintf(line, sizeof(line),
                  "HXTestNVRAMFlashWrite:   vnutil_setFlashRegion() SUCCESS, Region=0x71, Buff Size=0x%x\n", region.Size);
    EXPECT_TRUE(HasLine(lines, line));
    // A successful run is still expected to trace this error for index 0, so the line alone does
    // not mean that the rewrite failed.
    EXPECT_TRUE(HasLine(lines, "HXTestNVRAMFlashWrite: Totally unexpected error finding Region by regionIndex=0\n"));
    EXPECT_FALSE(HasLine(lines, "HXTestNVRAMFlashWrite: Totally unexpected error finding Region by regionIndex=25\n"));
    EXPECT_EQ(lines.back(), "Exit: HXTestNVRAMFlashWrite\n");
}

TEST_F(FlashRewrite, ChapRegionTravelsWithTheDataDumpOff) {
    test::TraceCapture trace;
    ASSERT_EQ(HXTestNVRAMFlashWrite(port_.handle(), kRegionChap), 0u);
    // The dump switch must be on once the call returns, so that turning it off for this region
    // does not silence later dumps.
    EXPECT_TRUE(HXTraceDataDumpOn());
    const auto lines = trace.Lines();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("***FlashData", 0) == 0; }));
    // The region went back whole.
    const HX_FLT_ENTRY region = FlashRegion(port_, kRegionChap);
    EXPECT_EQ(ContiguousWrites(RegionRequests(port_)).bytes.size(), region.Size);
}

TEST_F(FlashRewrite, EveryRegionWhenTheCodeIsZero) {
    const auto before = port_.ReadFlash(0, 0x400000);
    const auto layout = FlashLayout(port_);
    port_.ClearJournal();
    // Empty slots of the cache have nothing to rewrite and do not spoil the result.
    ASSERT_EQ(HXTestNVRAMFlashWrite(port_.handle(), 0), 0u);
    std::size_t written = 0;
    for (const auto& p : RegionRequests(port_)) {
        if (p.command == INT_CC_SET_DATA) written += p.data.size();
    }
    // The expected total takes the first layout entry for each non-zero slot code. If entries of
    // 0x100 and 0x80 bytes shared a code, only 0x100 would count; a code missing from the layout
    // adds nothing.
    std::size_t cached = 0;
    for (unsigned slot = 0; slot < kFltEndSlot; ++slot) {
        const HX_UINT8 code = Gen2RegionList[slot];
        if (code == 0) continue;
        for (const auto& e : layout) {
            if (e.RegionCode == code) {
                cached += e.Size;
                break;
            }
        }
    }
    EXPECT_EQ(written, cached);
    port_.ClearJournal();
    EXPECT_EQ(port_.ReadFlash(0, 0x400000), before);
}

TEST_F(FlashRewrite, RegionNotInTheTableWritesNothing) {
    // An unknown code yields 0, so a zero result means that nothing failed, not that a region was
    // written.
    ASSERT_EQ(HXTestNVRAMFlashWrite(port_.handle(), 0xEE), 0u);
    for (const auto& p : port_.Passthrus()) EXPECT_NE(p.command, INT_CC_SET_DATA);
}

TEST_F(FlashRewrite, FailedReadAndWriteAreReported) {
    const HX_FLT_ENTRY region = FlashRegion(port_, kRegionBoardConfig);
    // The fault is keyed on type bits joined with the region's start, so the layout table reads
    // pass and the region's first read fails.
    port_.FailNext(INT_CC_GET_DATA, HX_DATA_RAW_FLASH | region.Start, hxsim::drv::kError);
    {
        test::TraceCapture trace;
        EXPECT_EQ(HXTestNVRAMFlashWrite(port_.handle(), kRegionBoardConfig), HX_STATUS_GET_PASSTHRU_FAILED);
        const auto lines = trace.Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("HXTestNVRAMFlashWrite: Unable to Read Flash, Region=0x71, Buff Size=0x", 0) == 0;
        }));
    }
    // The read fault is spent by now, so this call gets through its reads and fails on the write.
    // The two checks on rc tell that from a read failure without fixing the exact code.
    port_.FailNext(INT_CC_SET_DATA, HX_DATA_RAW_FLASH | region.Start, hxsim::drv::kError);
    test::TraceCapture trace;
    const HX_UINT32 rc = HXTestNVRAMFlashWrite(port_.handle(), kRegionBoardConfig);
    EXPECT_NE(rc, 0u);
    EXPECT_NE(rc, HX_STATUS_GET_PASSTHRU_FAILED);
    const auto lines = trace.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("HXTestNVRAMFlashWrite: Unable to Update Flash, Region=0x71, Buff Size=0x", 0) == 0;
    }));
}

TEST_F(FlashRewrite, LayoutTableFailureIsTheResult) {
    // Without the table header no region can be located, so the call must return that failure,
    // trace it in decimal and send no write.
    port_.FailNext(INT_CC_GET_DATA, kHeaderWord, hxsim::drv::kError);
    test::TraceCapture trace;
    const HX_UINT32 rc = HXTestNVRAMFlashWrite(port_.handle(), kRegionBoardConfig);
    EXPECT_NE(rc, 0u);
    char line[96];
    std::snprintf(line, sizeof(line), "HXTestNVRAMFlashWrite: Get FLT failed with error %u\n", rc);
    EXPECT_TRUE(HasLine(trace.Lines(), line));
    for (const auto& p : port_.Passthrus()) EXPECT_NE(p.command, INT_CC_SET_DATA);
}

TEST(FlashRewriteRefusals, CodesAndAdapters) {
    {
        FwTestPort port(HX_MODEL_6B42);
        test::TraceCapture trace;
        EXPECT_EQ(HXTestNVRAMFlashWrite(port.handle(), 0xFF), HX_STATUS_NOT_SUPPORTED);
        EXPECT_TRUE(HasLine(trace.Lines(), "HXTestNVRAMFlashWrite: region=0xFF not supported YET..\n"));
        EXPECT_EQ(HXTestNVRAMFlashWrite(5, 0x71), HX_STATUS_INVALID_HANDLE);
        EXPECT_EQ(HXTestNVRAMFlashWrite(0xFFFFFFFFu, 0x71), HX_STATUS_INVALID_HANDLE);
        EXPECT_TRUE(port.Journal().empty());
    }
    // The block above destroyed the first port, so the two simulated adapters never exist
    // together.
    FwTestPort port(HX_MODEL_6110);
    test::TraceCapture trace;
    EXPECT_EQ(HXTestNVRAMFlashWrite(port.handle(), 0x71), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_TRUE(HasLine(trace.Lines(), "HXTestNVRAMFlashWrite: not supported prior to harrier\n"));
    EXPECT_TRUE(port.Journal().empty());
}

}  // namespace
}  // namespace hxm::fwtest
