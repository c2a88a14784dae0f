// CHAP secrets never reach the trace log, at its most verbose level, through
// any CHAP export; and the masking of secret byte ranges in request dumps.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config_chap/chap_fixture.h"
#include "ground/trace.h"
#include "support/trace_capture.h"

namespace hxm::chaptest {
namespace {

// Runs the CHAP exports at the most verbose trace level with a known secret and searches the
// captured log for it, as text and as dump hex. The reads are also checked to return the secret,
// which proves that it really passed through the traced calls. The two tests at the end cover the
// scoped guards on their own: one masks a byte range in request dumps, the other switches data
// dumps off.
const std::string kSecret = "Zq9TopSecretValue!";

// The secret as text and as the hex columns of a dump.
bool Shows(const std::string& trace, const std::string& secret) {
    // Searches for characters 3 to 11 only, here "TopSecret", so a secret cut at either end is
    // still found, as are the variants with a suffix. The secret needs at least 9 characters,
    // since the hex loop reads up to index 8.
    if (trace.find(secret.substr(3, 9)) != std::string::npos) return true;
    std::string hex;
    char piece[4];
    for (std::size_t i = 3; i < 9; ++i) {
        // Builds " 54 6f 70 53 65 63" for "TopSec", the column format of the dumps. The cast keeps
        // bytes of 0x80 and above at two digits instead of a sign-extended value that would not
        // fit in piece.
        std::snprintf(piece, sizeof piece, " %02x", static_cast<unsigned char>(secret[i]));
        hex += piece;
    }
    return trace.find(hex) != std::string::npos;
}

std::string Text(const test::TraceCapture& trace) {
    std::string all;
    for (const auto& line : trace.RawLines()) all += line;
    return all;
}

class ChapTraceSecretTest : public ::testing::TestWithParam<HX_UINT32> {
protected:
    ChapTraceSecretTest() : port_(PortSetup{GetParam(), nullptr, 0}) {}
    DdbPort port_;
};

TEST_P(ChapTraceSecretTest, NoExportTracesASecret) {
    // Started before the first export call, so the log covers all of them.
    test::TraceCapture trace(HX_TRACE_LEVEL_MASK);
    HX_UINT32 size = 0;
    // The table size depends on the model, and out below must be large enough for every position.
    ASSERT_EQ(HXGetMaxDDBsCHAP(kHandle, nullptr, nullptr, &size, nullptr), 0u);

    std::vector<CHAP_ENTRY> table = {Entry("iqn.2026-12.test:alpha", kSecret), Entry("beta", kSecret + "-2")};
    HX_UINT32 count = 2;
    ASSERT_EQ(HXSetCHAPTable(kHandle, table.data(), &count), 0u);
    count = 2;
    ASSERT_EQ(HXSetCHAPTableMod(kHandle, table.data(), &count), 0u);
    CHAP_ENTRY e = Entry("gamma", kSecret + "-3");
    ASSERT_EQ(HXSetCHAPTableEntry(kHandle, &e, 2), 0u);

    std::vector<CHAP_ENTRY> out(size);
    count = size;
    ASSERT_EQ(HXGetCHAPTable(kHandle, out.data(), &count), 0u);
    EXPECT_EQ(Secret(out[0]), kSecret);
    count = 0;
    HXGetCHAPTableMod(kHandle, out.data(), &count);
    EXPECT_EQ(Secret(out[2]), kSecret + "-3");
    ASSERT_EQ(HXGetCHAPTableEntry(kHandle, &e, 1), 0u);
    EXPECT_EQ(Secret(e), kSecret + "-2");
    ASSERT_EQ(HXGetCHAPEntryNum(kHandle, &count), 0u);
    // The flash region test reads and writes every region, the CHAP one included.
    HXTestNVRAMFlashWrite(kHandle, 0x63);

    const std::string text = Text(trace);
    // This check and the next show that the log has dumps and names in it; on an empty log the
    // search for the secret would pass without meaning anything.
    EXPECT_NE(text.find("SRB_IO_CONTROL"), std::string::npos) << "request dumps are on";
    EXPECT_NE(text.find("Name=iqn.2026-12.test:alpha"), std::string::npos) << "names may be traced";
    EXPECT_FALSE(Shows(text, kSecret));
}

INSTANTIATE_TEST_SUITE_P(Models, ChapTraceSecretTest, ::testing::Values(HX_MODEL_6110, HX_MODEL_6B42, HX_MODEL_6C42));

TEST(TraceSecretRange, RequestDumpsMaskTheRangeAndShowTheRest) {
    test::TraceCapture trace(HX_TRACE_LEVEL_MASK);
    std::vector<std::uint8_t> data(40);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>('A' + i % 26);
    {
        // Start 4 and length 8 mask bytes 4 to 11, the eight starred columns in the expected line.
        ScopedTraceSecrets outer(4, 8);
        { ScopedTraceSecrets inner(0, 1); }  // an inner guard gives the outer range back
        HXTraceDumpBufferMasked(HX_STATUS_INVALID_HANDLE, HX_TRACE_DATA, data.data(),
                                static_cast<HX_UINT32>(data.size()), HXTraceSecretRange());
    }
    // With no guard alive the range is empty, so nothing is masked.
    EXPECT_EQ(HXTraceSecretRange().begin, HXTraceSecretRange().end);
    HXTRACE_ND(HX_TRACE_INFO, "end\n");  // a line flushes the file
    const auto lines = trace.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "  0000 :  41 42 43 44 ** ** ** ** ** ** ** ** 4d 4e 4f 50  :  ABCD********MNOP\n");
    EXPECT_EQ(lines[2], "  0010 :  51 52 53 54 55 56 57 58 59 5a 41 42 43 44 45 46  :  QRSTUVWXYZABCDEF\n");
}

TEST(TraceDataDump, GuardsNest) {
    ASSERT_TRUE(HXTraceDataDumpOn());
    {
        ScopedDataDumpOff outer;
        { ScopedDataDumpOff inner; }
        EXPECT_FALSE(HXTraceDataDumpOn()) << "the inner guard leaves the outer one's state";
        // A guard built with false changes nothing, neither here nor when it ends.
        ScopedDataDumpOff notAsked(false);
        EXPECT_FALSE(HXTraceDataDumpOn());
    }
    EXPECT_TRUE(HXTraceDataDumpOn());
}

}  // namespace
}  // namespace hxm::chaptest
