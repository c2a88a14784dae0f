// The virtual clock, sleeps, the millisecond clock, elapsed-time checks and
// the local time texts.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "osdep/osd.h"
#include "osdep/osd_hooks.h"

namespace hxm::test {
namespace {

// Checks time functions mostly against a virtual clock, which stands still until a sleep or an
// explicit advance moves it, so results can be compared exactly. The fixture starts that clock at
// this moment before each test and switches it off afterwards. Some tests start it again at
// another time to get the value they need. The clock setting is shared by the whole process, so
// the tests of the real clock first switch the virtual one off themselves.
constexpr std::uint64_t kDec2At030405 = 1796180645000;  // Wed Dec  2 03:04:05 2026 UTC

class VirtualClockTest : public ::testing::Test {
protected:
    // The zone is fixed to UTC so that the local time texts are the same on every machine. tzset
    // makes the C library take up the changed variable.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        hxm_osd_use_virtual_clock(1, kDec2At030405);
    }
    void TearDown() override { hxm_osd_use_virtual_clock(0, 0); }
};

std::uint64_t NowMs() {
    std::uint64_t now = 0;
    EXPECT_EQ(OSD_GetTimeMs(&now), 0);
    return now;
}

TEST_F(VirtualClockTest, SleepAdvancesTheClockInsteadOfWaiting) {
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    OSD_Sleep(100000);
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);
    // The sleep asks for 100 seconds, so a limit of 50 tells a real wait from a virtual one and
    // still leaves a slow machine plenty of room.
    EXPECT_LT(after.tv_sec - before.tv_sec, 50) << "a virtual sleep must not wait";
    EXPECT_EQ(NowMs(), kDec2At030405 + 100000);
    EXPECT_EQ(hxm_osd_virtual_clock_ms(), kDec2At030405 + 100000);
    EXPECT_EQ(hxm_osd_virtual_slept_ms(), 100000u);

    hxm_osd_advance_virtual_clock(5);
    EXPECT_EQ(NowMs(), kDec2At030405 + 100005);
    EXPECT_EQ(hxm_osd_virtual_slept_ms(), 100000u) << "advancing is not sleeping";
}

TEST_F(VirtualClockTest, SleepsOfManyThreadsAllCount) {
    std::vector<std::thread> sleepers;
    for (int t = 0; t < 8; ++t) {
        sleepers.emplace_back([] {
            for (int i = 0; i < 1000; ++i) OSD_Sleep(3);
        });
    }
    for (std::thread& sleeper : sleepers) sleeper.join();
    // Eight threads with 1000 sleeps of 3 ms make 24000. An addition lost between threads would
    // make the sum smaller. All threads are joined first, so the total is final.
    EXPECT_EQ(hxm_osd_virtual_slept_ms(), 8u * 1000u * 3u);
    EXPECT_EQ(NowMs(), kDec2At030405 + 8u * 1000u * 3u);
}

TEST_F(VirtualClockTest, TurningItOnAgainRestartsTheCounts) {
    OSD_Sleep(10);
    hxm_osd_use_virtual_clock(1, 1000);
    EXPECT_EQ(NowMs(), 1000u);
    EXPECT_EQ(hxm_osd_virtual_slept_ms(), 0u);
}

TEST_F(VirtualClockTest, TimeElapsedComparesTheProductWithTheLow32BitsOfTheDifference) {
    struct Case {
        std::uint64_t start;
        HX_UINT32 interval;
        HX_UINT32 count;
        bool elapsed;
    };
    const std::uint64_t now = kDec2At030405;
    // The check is (now - start) > interval * count, with both sides cut to 32 bits. In the fourth
    // row 0x80000000 * 2 becomes 0, and 1 is more than 0. In the fifth the difference is cut to 5,
    // which is below 10, though the full one is far above it. In the last, -10 becomes 4294967286,
    // which is more than 100.
    const Case cases[] = {
        {now - 1000, 100, 10, false},           // exactly the interval: not yet
        {now - 1001, 100, 10, true},
        {now, 0, 5, false},                     // nothing elapsed
        {now - 1, 0x80000000u, 2, true},        // the product wraps to 0
        {now - 0x100000005ull, 1, 10, false},   // 2^32 + 5 elapsed: the low bits say 5
        {now + 10, 100, 1, true},               // a start after now wraps to a large difference
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OSD_TimeElapsed(c.start, 0, c.interval, c.count), c.elapsed)
            << "start " << c.start << " interval " << c.interval << " count " << c.count;
    }
}

TEST_F(VirtualClockTest, LocalTimeTextLooksLikeAsctimeWithEnglishNames) {
    struct Case {
        std::uint64_t ms;
        const char* text;
        HX_UINT32 milliseconds;
    };
    const Case cases[] = {
        {kDec2At030405 + 123, "Wed Dec  2 03:04:05 2026", 123},
        {1797954922000, "Tue Dec 22 15:55:22 2026", 0},
        {917827199999, "Sun Jan 31 23:59:59 1999", 999},
    };
    for (const Case& c : cases) {
        hxm_osd_use_virtual_clock(1, c.ms);
        // The text has exactly 24 characters plus its terminator, because a one-digit day is
        // padded with a space. Filling the buffer with 'x' first shows that the terminator is
        // really written.
        char text[25];
        std::memset(text, 'x', sizeof text);
        // 7777 cannot be a millisecond part, so the 0 expected in the second case must have been
        // stored by the call.
        HX_UINT32 milliseconds = 7777;
        OSD_LocalTimeText(text, &milliseconds);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(milliseconds, c.milliseconds);
    }
}

TEST_F(VirtualClockTest, TimeStampPrefixClearsTheBufferAndWritesPidAndTime) {
    hxm_osd_use_virtual_clock(1, kDec2At030405 + 42);
    char buffer[80];
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(OSD_TimeStampPrefix(buffer, sizeof buffer), 0);
    const std::string expected = "PID=" + std::to_string(getpid()) + ";[Wed Dec  2 03:04:05 2026:00042]";
    EXPECT_EQ(std::string(buffer), expected);
    // The rest of the buffer has to be zero as well, not just the byte after the text.
    for (std::size_t i = expected.size(); i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '\0') << i;

    char small[8];
    ASSERT_EQ(OSD_TimeStampPrefix(small, sizeof small), 0);
    // Eight bytes hold seven characters and the terminator, so process 12345 would give "PID=123".
    // The cut text still counts as success.
    EXPECT_EQ(std::string(small), expected.substr(0, 7));
    EXPECT_EQ(OSD_TimeStampPrefix(nullptr, 10), -1);
    EXPECT_EQ(OSD_GetProcessId(), static_cast<HX_UINT32>(getpid()));
}

TEST(RealClockTest, MillisecondsSince1970FollowTheSystemClock) {
    hxm_osd_use_virtual_clock(0, 0);
    const std::uint64_t before = static_cast<std::uint64_t>(time(nullptr)) * 1000;
    const std::uint64_t now = NowMs();
    // time() drops the part of a second, so the upper bound gets one more second: at 5.7 s the
    // bounds are 5000 and 6000 around 5700.
    const std::uint64_t after = static_cast<std::uint64_t>(time(nullptr)) * 1000 + 1000;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_EQ(OSD_GetTimeMs(nullptr), 0);
}

TEST(RealClockTest, SleepWaitsOnTheRealClock) {
    hxm_osd_use_virtual_clock(0, 0);
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    OSD_Sleep(30);
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);
    // The nanosecond part can be negative and is made up for by the seconds: from 10.990 to 11.020
    // gives 1000 - 970 = 30. The limit of 29 allows for the division dropping a fraction.
    const long waitedMs = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
    EXPECT_GE(waitedMs, 29);
}

}  // namespace
}  // namespace hxm::test
