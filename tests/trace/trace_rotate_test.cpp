// Size-based rotation of the trace file: one backup generation.
#include <fstream>
#include <string>

#include "trace/trace_fixture.h"

namespace {

using hxmtest::kPrefixTime;
using hxmtest::TraceTest;

// Rotation is checked before a line is written, against the position the earlier lines left, so a
// file may end up larger than the maximum. Write100 makes the sums easy: a number padded to 98
// characters, a bar and a line feed.
class RotateTest : public TraceTest {
protected:
    // One application line of exactly 100 bytes.
    static void Write100(int n) { HXUserTrace(0, "%-98d|\n", n); }

    static void WriteFile(const std::string& path, const std::string& text) {
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before the test goes on.
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string Backup() const { return log_ + ".bak"; }
};

TEST_F(RotateTest, FirstLinePastTheMaximumLandsInAFreshFile) {
    // The existing backup shows two things: it stays until a rotation really happens, and the
    // rotation then replaces it.
    WriteFile(Backup(), "stale backup\n");
    ASSERT_EQ(Enable(HX_TRACE_INFO, ".bak", 1000), 0u);
    std::string before;
    for (int i = 0; i < 10; ++i) Write100(i);  // position 1000: not past the maximum
    EXPECT_EQ(ReadFile(Backup()), "stale backup\n");
    Write100(10);  // position 1100
    before = ReadFile(log_);
    ASSERT_EQ(before.size(), 1100u);

    HXfprintf(1, "f.c", 5, HX_TRACE_INFO, "after\n");
    EXPECT_EQ(ReadFile(Backup()), before);
    EXPECT_EQ(CloseAndRead(), std::string(kPrefixTime) + "f.c(0005): after\n");
}

TEST_F(RotateTest, AppendedFileAlreadyPastTheMaximum) {
    // The position starts at the size of the existing file, 1500, so the very first line already
    // rotates.
    WriteFile(log_, std::string(1500, 'o'));
    ASSERT_EQ(Enable(HX_TRACE_INFO, ".bak", 1000), 0u);
    HXUserTrace(0, "new\n");
    EXPECT_EQ(ReadFile(Backup()), std::string(1500, 'o'));
    EXPECT_EQ(CloseAndRead(), "new\n");
}

TEST_F(RotateTest, RotatesAgainAndKeepsOneGeneration) {
    ASSERT_EQ(Enable(HX_TRACE_INFO, ".bak", 150), 0u);
    for (int i = 0; i < 5; ++i) Write100(i);  // rotates before the 3rd and the 5th line
    EXPECT_EQ(ReadFile(Backup()).substr(0, 2), "2 ");
    EXPECT_EQ(ReadFile(Backup()).size(), 200u);
    EXPECT_EQ(CloseAndRead().substr(0, 2), "4 ");
}

TEST_F(RotateTest, DumpsRotateToo) {
    ASSERT_EQ(Enable(HX_TRACE_DATA, ".bak", 100), 0u);
    Write100(0);
    Write100(1);  // position 100 is not past 100: no rotation yet
    const unsigned char bytes[4] = {1, 2, 3, 4};
    // The position is now 200, past 100, so the dump itself triggers the rotation and opens the
    // fresh file with its own header, without a time prefix.
    hxm::HXTraceHexDump(1, HX_TRACE_DATA, bytes, sizeof bytes);
    EXPECT_EQ(ReadFile(Backup()).size(), 200u);
    EXPECT_EQ(CloseAndRead().substr(0, 16), "Length Showing =");
}

struct NoRotationCase {
    const char* name;
    const char* suffix;
    HX_INT32 maxSize;
};

class NoRotationTest : public RotateTest, public testing::WithParamInterface<NoRotationCase> {};

TEST_P(NoRotationTest, FileGrows) {
    ASSERT_EQ(Enable(HX_TRACE_INFO, GetParam().suffix, GetParam().maxSize), 0u);
    for (int i = 0; i < 30; ++i) Write100(i);
    EXPECT_FALSE(Exists(Backup()));
    // All 30 lines stay in one file, three times the size at which the first case would rotate if
    // it had a suffix.
    EXPECT_EQ(CloseAndRead().size(), 3000u);
}

INSTANTIATE_TEST_SUITE_P(Settings, NoRotationTest,
                         testing::Values(NoRotationCase{"NoSuffix", nullptr, 1000},
                                         NoRotationCase{"ZeroSize", ".bak", 0},
                                         NoRotationCase{"NegativeSize", ".bak", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RotateTest, NullSuffixAfterARotatingConfigurationStopsRotation) {
    ASSERT_EQ(Enable(HX_TRACE_INFO, ".bak", 100), 0u);
    // The suffix and the maximum of the first configuration must not carry over; the 500 bytes
    // below would otherwise rotate at 100.
    ASSERT_EQ(Enable(HX_TRACE_INFO, nullptr, 0), 0u);
    for (int i = 0; i < 5; ++i) Write100(i);
    EXPECT_FALSE(Exists(Backup()));
}

}  // namespace
