// Trace lines: prefix, level filter, file and console output, configuration
// and the application's own lines.
#include <cstring>
#include <string>

#include "support/os_errors.h"
#include "trace/trace_fixture.h"

namespace {

using hxmtest::kPrefixTime;
using hxmtest::TraceTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

struct PrefixCase {
    const char* sourceFile;
    HX_UINT32 line;
    const char* expectedTail;  // base name and line number
};

class PrefixTest : public TraceTest, public testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixTest, ExactPrefix) {
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    const auto& c = GetParam();
    // The return value is the length of the whole line, prefix included, which is why it is
    // compared with expected.size().
    const HX_UINT32 written = HXfprintf(1, c.sourceFile, c.line, HX_TRACE_INFO, "Value %d, %s\n", 7, "x");
    const std::string expected = std::string(kPrefixTime) + c.expectedTail + ": Value 7, x\n";
    EXPECT_EQ(written, expected.size());
    EXPECT_EQ(CloseAndRead(), expected);
}

// The base name starts after the last separator of either kind, so "src\\mixed/dir\\last.cpp"
// gives "last.cpp" and "dir/" gives an empty name. The line number is padded to at least four
// digits but never cut: 7 becomes 0007, while 12345 stays whole. The percent sign in "100%done.c"
// must come out as it is, not be read as a conversion.
INSTANTIATE_TEST_SUITE_P(SourcePaths, PrefixTest,
                         testing::Values(PrefixCase{"C:\\work\\hxm\\hxmgetiscsi.c", 42, "hxmgetiscsi.c(0042)"},
                                         PrefixCase{"/work/main/src/frame/open.cpp", 7, "open.cpp(0007)"},
                                         PrefixCase{"src\\mixed/dir\\last.cpp", 12345, "last.cpp(12345)"},
                                         PrefixCase{"plain.c", 0, "plain.c(0000)"},
                                         PrefixCase{"dir/", 5, "(0005)"},
                                         PrefixCase{"dir/100%done.c", 9, "100%done.c(0009)"}));

TEST_F(TraceTest, NullFormatWritesThePrefixOnly) {
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    // Nothing follows the prefix here, not even a line feed; it ends with the colon and the space.
    HXfprintf(1, "a/b.c", 3, HX_TRACE_INFO, nullptr);
    EXPECT_EQ(CloseAndRead(), std::string(kPrefixTime) + "b.c(0003): ");
}

TEST_F(TraceTest, NoDeviceVariantWritesTheSameLine) {
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    HXfprintfND("x/y.cpp", 77, HX_TRACE_ERROR, "rc = %#x\n", 0x20000065u);
    EXPECT_EQ(CloseAndRead(), std::string(kPrefixTime) + "y.cpp(0077): rc = 0x20000065\n");
}

TEST_F(TraceTest, LongLineIsNotCut) {
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    // The value is well past the 511 characters at which HXUserTrace cuts its text; HXfprintf has
    // no such limit at this length.
    const std::string value(2000, 'v');
    HXfprintf(1, "f.c", 1, HX_TRACE_INFO, "%s\n", value.c_str());
    EXPECT_EQ(CloseAndRead(), std::string(kPrefixTime) + "f.c(0001): " + value + "\n");
}

struct FilterCase {
    HX_UINT32 flags;
    HX_UINT32 level;
    bool written;
};

class FilterTest : public TraceTest, public testing::WithParamInterface<FilterCase> {};

// Each case checks the filter in three ways that must agree: the count returned by HXfprintf, the
// answer of HXTraceSkip and whether the log has any content.
TEST_P(FilterTest, LevelRules) {
    const auto [flags, level, written] = GetParam();
    ASSERT_EQ(Enable(flags), 0u);
    const HX_UINT32 count = HXfprintf(2, "f.c", 1, level, "line\n");
    EXPECT_EQ(count != 0, written);
    // The entry level is left out of this comparison because its line is filtered as 1024 rather
    // than by its own value.
    if (level != HX_TRACE_ENTER) {
        EXPECT_EQ(hxm::HXTraceSkip(level), !written);
    }
    EXPECT_EQ(CloseAndRead().empty(), !written);
}

// Without the exact flag a line is written when its level is at or below the threshold: with 80,
// level 80 passes and 81 does not. With HX_TRACE_EXACT_LEVEL only an equal level passes, so 512
// drops 80 as well as 1024. The entry line, level 4, is compared as 1024 in both modes, so it
// fails against 80 and passes against an exact 1024. HX_TRACE_NO_FLUSH leaves the threshold as it
// is.
INSTANTIATE_TEST_SUITE_P(
    Levels, FilterTest,
    testing::Values(FilterCase{80, 80, true}, FilterCase{80, 81, false}, FilterCase{80, 2, true},
                    FilterCase{80, 4, false},  // the entry line counts as 1024
                    FilterCase{1024, 4, true}, FilterCase{1024, 1024, true}, FilterCase{1024, 1025, false},
                    FilterCase{1024, 4096, false}, FilterCase{0xFFFF, 4096, true}, FilterCase{3, 2, true},
                    FilterCase{2, 3, false}, FilterCase{HX_TRACE_NO_FLUSH | 1024, 512, true},
                    FilterCase{HX_TRACE_EXACT_LEVEL | 512, 512, true},
                    FilterCase{HX_TRACE_EXACT_LEVEL | 512, 80, false},
                    FilterCase{HX_TRACE_EXACT_LEVEL | 512, 1024, false},
                    FilterCase{HX_TRACE_EXACT_LEVEL | 512, 4, false},
                    FilterCase{HX_TRACE_EXACT_LEVEL | 1024, 4, true}));

TEST_F(TraceTest, EntryLineSetsTheCurrentDevice) {
    HXfprintf(7, "f.c", 1, HX_TRACE_ENTER, "Enter: HXOpenDeviceiSCSI\n");  // also while tracing is off
    EXPECT_EQ(hxm::trace::CurrentDevice(), 7u);
    // An entry line without a valid handle, such as that of a call that takes no device, must
    // leave the last device in place.
    HXfprintf(HX_STATUS_INVALID_HANDLE, "f.c", 2, HX_TRACE_ENTER, "Enter: HXGetHBACount\n");
    EXPECT_EQ(hxm::trace::CurrentDevice(), 7u);
    // Only entry lines move the current device; the handle 9 on an ordinary line is ignored.
    HXfprintf(9, "f.c", 3, HX_TRACE_INFO, "flow\n");
    EXPECT_EQ(hxm::trace::CurrentDevice(), 7u);
    HXfprintf(3, "f.c", 4, HX_TRACE_ENTER, "Enter: HXCloseDeviceiSCSI\n");
    EXPECT_EQ(hxm::trace::CurrentDevice(), 3u);
}

TEST_F(TraceTest, ConsoleOnlyNeedsNoFileAndConsole) {
    ASSERT_EQ(Enable(0x03000400), 0u);
    CaptureStdout();
    // The line reaches the console, yet the result is 0: without a file nothing is counted as
    // written.
    EXPECT_EQ(HXfprintf(1, "dir\\f.c", 10, HX_TRACE_INFO, "shown %d\n", 1), 0u);
    HXfprintf(1, "dir\\f.c", 11, HX_TRACE_DATA, "filtered\n");
    EXPECT_EQ(GetCapturedStdout(), std::string(kPrefixTime) + "f.c(0010): shown 1\n");
    Disable();
    EXPECT_FALSE(Exists(log_));
}

TEST_F(TraceTest, NoFileAloneTurnsTracingOff) {
    // Every level would pass this threshold, so the silence comes from having neither a file nor
    // the console as a target.
    ASSERT_EQ(Enable(HX_TRACE_NO_FILE | 0xFFFF), 0u);
    CaptureStdout();
    HXfprintf(1, "f.c", 1, 1, "hidden\n");
    HXUserTrace(1, "hidden too\n");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(hxm::HXTraceSkip(1));
    EXPECT_FALSE(Exists(log_));
}

TEST_F(TraceTest, ConsoleWithoutAFileWritesNothing) {
    // Console without NO_FILE needs an open file.
    EXPECT_EQ(HXEnableDebugTraceiSCSI(nullptr, nullptr, 0, HX_TRACE_CONSOLE | 0xFFFF), 0u);
    // Capturing starts after the configuration call, so the check covers the trace line alone.
    CaptureStdout();
    EXPECT_EQ(HXfprintf(1, "f.c", 1, HX_TRACE_ERROR, "hidden\n"), 0u);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(hxm::HXTraceSkip(HX_TRACE_ERROR));
}

TEST_F(TraceTest, FileOnlyLeavesStdoutAlone) {
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    CaptureStdout();
    HXfprintf(1, "f.c", 1, HX_TRACE_INFO, "to the file\n");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(CloseAndRead(), std::string(kPrefixTime) + "f.c(0001): to the file\n");
}

TEST_F(TraceTest, FileAndConsoleGetTheSameLine) {
    ASSERT_EQ(Enable(HX_TRACE_CONSOLE | HX_TRACE_INFO), 0u);
    CaptureStdout();
    HXfprintf(1, "f.c", 1, HX_TRACE_INFO, "both %s\n", "ways");
    // The captured text is kept because it serves twice: it is checked against the expected line
    // and then against the file.
    const std::string console = GetCapturedStdout();
    EXPECT_EQ(console, std::string(kPrefixTime) + "f.c(0001): both ways\n");
    EXPECT_EQ(CloseAndRead(), console);
}

TEST_F(TraceTest, FlushAfterEachLineUnlessNoFlush) {
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    HXfprintf(1, "f.c", 1, HX_TRACE_INFO, "flushed\n");
    // The log is still open here, so the text can be in the file only if it was flushed after the
    // line.
    EXPECT_FALSE(ReadFile(log_).empty());
    Disable();
    // Opening appends, so the first half's line has to go before the next check can expect an
    // empty file.
    std::filesystem::remove(log_);

    ASSERT_EQ(Enable(HX_TRACE_NO_FLUSH | HX_TRACE_INFO), 0u);
    HXfprintf(1, "f.c", 1, HX_TRACE_INFO, "buffered\n");
    // The short line is still in the stream's buffer; CloseAndRead below brings it to the file.
    EXPECT_TRUE(ReadFile(log_).empty());
    EXPECT_EQ(CloseAndRead(), std::string(kPrefixTime) + "f.c(0001): buffered\n");
}

TEST_F(TraceTest, ReconfiguringAppendsAndFlagsZeroTurnsOff) {
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    HXfprintf(1, "f.c", 1, HX_TRACE_INFO, "first\n");
    EXPECT_EQ(Enable(0), 0u);
    EXPECT_TRUE(hxm::HXTraceSkip(1));
    // This line has a level that the earlier threshold would let through, so its absence from the
    // log shows that flags of 0 really switched tracing off.
    EXPECT_EQ(HXfprintf(1, "f.c", 2, 1, "while off\n"), 0u);
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    HXfprintf(1, "f.c", 3, HX_TRACE_INFO, "second\n");
    const std::string p = kPrefixTime;
    // The first line survives both the switch to 0 and the second opening, because a new
    // configuration appends to an existing log.
    EXPECT_EQ(CloseAndRead(), p + "f.c(0001): first\n" + p + "f.c(0003): second\n");
}

// The log named by the system's own absolute form of its path (on Windows a
// drive letter and backslashes) and by the form with forward slashes is one
// file, appended to across configurations and rotated beside itself; every
// line ends in a line feed alone (the file is written as bytes, no CR added).
TEST_F(TraceTest, AbsolutePathsInEitherSeparatorNameTheSameLogAndLinesEndInLineFeed) {
    const std::filesystem::path native = std::filesystem::absolute(dir_ / "sub" / "trace.log").make_preferred();
    std::filesystem::create_directories(native.parent_path());
    std::string nativeName = native.string();
    std::string genericName = native.generic_string();
    std::string suffix = ".old";

    ASSERT_EQ(HXEnableDebugTraceiSCSI(nativeName.data(), nullptr, 0, HX_TRACE_INFO), 0u);
    HXfprintf(1, "C:\\src\\a.c", 1, HX_TRACE_INFO, "first\n");
    // The second configuration replaces the first without a Disable between them, and adds a
    // maximum of 80 bytes. The first line left the position at 50, which is not past 80, so the
    // second still goes into the same file and brings it to 101. The third line then finds 101
    // past 80 and rotates first.
    ASSERT_EQ(HXEnableDebugTraceiSCSI(genericName.data(), suffix.data(), 80, HX_TRACE_INFO), 0u);
    HXfprintf(1, "src/b.c", 2, HX_TRACE_INFO, "second\n");
    // The carriage return is the caller's own and must come through unchanged, with no second one
    // added before the line feed.
    HXUserTrace(0, "third\r\n");
    Disable();

    const std::string p = kPrefixTime;
    EXPECT_EQ(ReadFile(nativeName + suffix), p + "a.c(0001): first\n" + p + "b.c(0002): second\n");
    EXPECT_EQ(ReadFile(nativeName), "third\r\n");
}

TEST_F(TraceTest, OpenFailureReturnsTheOsErrorAndLeavesTracingOff) {
    // The folder "missing" is not created, neither by the test nor by the configuration call, so
    // opening the log fails.
    std::string name = (dir_ / "missing" / "trace.log").string();
    EXPECT_EQ(HXEnableDebugTraceiSCSI(name.data(), nullptr, 0, HX_TRACE_INFO), hxm::test::kOsErrorNoSuchFolder);
    EXPECT_TRUE(hxm::HXTraceSkip(1));
    // A later configuration works as usual.
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    EXPECT_FALSE(hxm::HXTraceSkip(HX_TRACE_INFO));
}

TEST_F(TraceTest, NullLogNameLeavesTracingOff) {
    // A missing name is not an error: the call returns 0 although no log is opened, whatever size
    // and level are given.
    EXPECT_EQ(HXEnableDebugTraceiSCSI(nullptr, nullptr, 1000, HX_TRACE_INFO), 0u);
    EXPECT_TRUE(hxm::HXTraceSkip(1));
}

TEST_F(TraceTest, LongLogNameIsCutOnACopy) {
    // A 600-character name: the first 511 characters name the file that is
    // used, for writing and for rotation alike.
    const std::filesystem::path deep = dir_ / std::string(200, 'd') / std::string(200, 'e');
    std::filesystem::create_directories(deep);
    std::string used = deep.string() + "/";
    // The two folder names and three slashes take 403 characters, so dir_ may have at most 107;
    // the file name of f's fills up the rest to 511.
    used += std::string(511 - used.size(), 'f');
    ASSERT_EQ(used.size(), 511u);
    // The 89 extra characters make 600; none of the X's may appear in the name of the file that is
    // used.
    const std::string given = used + std::string(89, 'X');
    std::vector<char> caller(given.begin(), given.end());
    caller.push_back('\0');
    std::string suffix = ".1";

    ASSERT_EQ(HXEnableDebugTraceiSCSI(caller.data(), suffix.data(), 10, HX_TRACE_INFO), 0u);
    // Cutting the name in place would put a terminator into the caller's buffer and shorten this
    // string.
    EXPECT_EQ(std::string(caller.data()), given);
    // This line is 21 bytes long, past the maximum of 10, so the next one rotates the log first.
    HXUserTrace(0, "%s\n", std::string(20, 'a').c_str());
    HXUserTrace(0, "after rotation\n");
    Disable();
    EXPECT_EQ(ReadFile(used + ".1"), std::string(20, 'a') + "\n");
    EXPECT_EQ(ReadFile(used), "after rotation\n");
}

TEST_F(TraceTest, LongSuffixIsCutOnACopy) {
    const std::string given(100, 'S');
    std::vector<char> caller(given.begin(), given.end());
    caller.push_back('\0');
    std::string name = log_;
    ASSERT_EQ(HXEnableDebugTraceiSCSI(name.data(), caller.data(), 10, HX_TRACE_INFO), 0u);
    EXPECT_EQ(std::string(caller.data()), given);
    HXUserTrace(0, "%s\n", std::string(20, 'a').c_str());
    HXUserTrace(0, "fresh\n");
    Disable();
    // Of the 100 characters given, the first 78 are used as the suffix.
    EXPECT_EQ(ReadFile(log_ + std::string(78, 'S')), std::string(20, 'a') + "\n");
    EXPECT_EQ(ReadFile(log_), "fresh\n");
}

TEST_F(TraceTest, UserTraceWritesPercentVerbatimWithoutPrefixOrFilter) {
    ASSERT_EQ(Enable(1), 0u);  // threshold 1: every HXfprintf line is filtered
    // The percent signs are in the argument, not in the format, so the text must not be formatted
    // a second time on its way to the file.
    EXPECT_EQ(HXUserTrace(0, "%s", "100% sure %d %s\n"), 0u);
    EXPECT_EQ(HXUserTrace(0, "rate %d%%\n", 5), 0u);
    EXPECT_EQ(CloseAndRead(), "100% sure %d %s\nrate 5%\n");
}

TEST_F(TraceTest, UserTraceCutsAt511Characters) {
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    const std::string text(600, 'u');
    HXUserTrace(0, "%s", text.c_str());
    // The cut applies to the formatted text: 600 characters become 511, and no line feed is added.
    EXPECT_EQ(CloseAndRead(), std::string(511, 'u'));
}

TEST_F(TraceTest, UserTraceToConsole) {
    ASSERT_EQ(Enable(HX_TRACE_CONSOLE | HX_TRACE_INFO), 0u);
    CaptureStdout();
    HXUserTrace(0, "mine %d\n", 1);
    EXPECT_EQ(GetCapturedStdout(), "mine 1\n");
    EXPECT_EQ(CloseAndRead(), "mine 1\n");

    // No level is given here at all, yet the line appears on the console, since application lines
    // are not filtered.
    ASSERT_EQ(Enable(HX_TRACE_NO_FILE | HX_TRACE_CONSOLE), 0u);
    CaptureStdout();
    HXUserTrace(0, "console only\n");
    EXPECT_EQ(GetCapturedStdout(), "console only\n");
}

TEST_F(TraceTest, UserTraceWhileOffWritesNothing) {
    // Tracing is off at this point because the test never calls Enable.
    CaptureStdout();
    EXPECT_EQ(HXUserTrace(0, "nothing\n"), 0u);
    EXPECT_EQ(GetCapturedStdout(), "");
}

}  // namespace
