// The export frame: its lines, its checks and the release of the access
// mutex on every path.
#include "ground/export_frame.h"

#include <cstdio>
#include <functional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mutex_probe.h"
#include "support/trace_capture.h"

namespace hxm {
namespace {

using test::MutexIsFree;
using test::MutexIsHeld;
using test::TraceCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Checks the frame object that HX_EXPORT_FRAME creates, and the access mutex guard, through their
// return codes, trace lines and mutex ownership. HXTestOp is a small export built on the frame,
// and the tests drive it with different handles, pointers and ways out. TraceCapture collects the
// lines of a call, while MutexIsFree and MutexIsHeld ask from a second thread, because the owning
// thread can take the mutex again. The fixture opens one device entry before each test and checks
// afterwards that the mutex is free.
constexpr HX_UINT32 kOpenHandle = 5;

class ExportFrameTest : public ::testing::Test {
protected:
    void SetUp() override { globalDevice[kOpenHandle].hDevice = 7; }  // an open adapter
    // Runs after the test body has returned, so the frames and guards local to it are already
    // destroyed. Ownership still found here is therefore a leak, and it is reported against the
    // test that caused it.
    void TearDown() override {
        InitGlobalDevice();
        EXPECT_TRUE(MutexIsFree()) << "a frame of the test left the access mutex owned";
    }
};

// An export built on the frame, with every way out.
enum class Path { Success, NullPointer, BadHandle, EarlyReturn, Leave, OwnExitLine };

// The order of the steps decides the result: the entry line and the mutex come first, then the
// pointer, then the handle. A null record with a bad handle would thus report the parameter error.
// The path argument only matters once both checks have passed.
HX_UINT32 HXTestOp(HX_UINT32 handle, const void* record, Path path) {
    HX_EXPORT_FRAME(f, "HXTestOp", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(record, "pRecord")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    switch (path) {
        case Path::EarlyReturn: return 0x20000075;  // the destructor releases
        // Leave returns the status without writing an exit line, so the caller sees 0x20000074 and
        // the trace holds only the entry line.
        case Path::Leave: return f.Leave(0x20000074);
        // The text given here replaces the usual exit line. Its %x prints no prefix, so the trace
        // shows "ret = 20000083" and not 0x20000083.
        case Path::OwnExitLine: return f.Exit(0x20000083, "Exit: HXTestOp: ret = %x\n", 0x20000083u);
        default: return f.Exit(0);
    }
}

// One call of HXTestOp with its expected status and its complete trace in order; an extra line
// fails the case just as a lost one does.
struct PathCase {
    const char* name;
    HX_UINT32 handle;
    bool nullRecord;
    Path path;
    HX_UINT32 status;
    std::vector<std::string> lines;
};

TEST_F(ExportFrameTest, EveryPathWritesItsLinesAndReleasesTheMutex) {
    // Only the address counts: HXTestOp compares it with null and does not read the record.
    const int record = 0;
    const PathCase cases[] = {
        {"success", kOpenHandle, false, Path::Success, 0, {"Enter: HXTestOp\n", "Exit: HXTestOp, rc = 0\n"}},
        {"null pointer",
         kOpenHandle,
         true,
         Path::Success,
         HX_STATUS_INVALID_PARAMETER,
         {"Enter: HXTestOp\n", "HXTestOp: Null parameter pRecord\n", "Exit: HXTestOp, rc = 0x20000064\n"}},
        {"unopened handle",
         6,
         false,
         Path::Success,
         HX_STATUS_INVALID_HANDLE,
         {"Enter: HXTestOp\n", "HXTestOp: Invalid handle 6\n", "Exit: HXTestOp, rc = 0x20000065\n"}},
        {"handle past the table",
         0xFFFFFFFF,
         false,
         Path::Success,
         HX_STATUS_INVALID_HANDLE,
         {"Enter: HXTestOp\n", "HXTestOp: Invalid handle 4294967295\n", "Exit: HXTestOp, rc = 0x20000065\n"}},
        {"early return", kOpenHandle, false, Path::EarlyReturn, 0x20000075, {"Enter: HXTestOp\n"}},
        {"leave", kOpenHandle, false, Path::Leave, 0x20000074, {"Enter: HXTestOp\n"}},
        {"own exit line",
         kOpenHandle,
         false,
         Path::OwnExitLine,
         0x20000083,
         {"Enter: HXTestOp\n", "Exit: HXTestOp: ret = 20000083\n"}},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the comparison to the lines of that one call.
        TraceCapture trace;
        EXPECT_EQ(HXTestOp(c.handle, c.nullRecord ? nullptr : &record, c.path), c.status);
        EXPECT_THAT(trace.Lines(), ElementsAreArray(c.lines));
        // Asked right after the call, so that a path that keeps the mutex fails under its own case
        // name.
        EXPECT_TRUE(MutexIsFree());
    }
}

struct LevelCase {
    HX_UINT32 flags;
    std::vector<std::string> lines;
};

// Entry line level 4 (written as 1024), parameter line 512, exit line 1024.
TEST_F(ExportFrameTest, LinesCarryTheirLevels) {
    // Each case takes the null pointer path, which can write three lines: entry, parameter and
    // exit. Without the exact flag the warning mask lets only the parameter line through. With the
    // exact flag, the info level selects the entry and exit lines and drops the parameter line
    // between them.
    const LevelCase cases[] = {
        {HX_TRACE_ERROR, {}},
        {HX_TRACE_WARNING, {"HXTestOp: Null parameter pRecord\n"}},
        {HX_TRACE_EXACT_LEVEL | HX_TRACE_WARNING, {"HXTestOp: Null parameter pRecord\n"}},
        {HX_TRACE_EXACT_LEVEL | HX_TRACE_INFO, {"Enter: HXTestOp\n", "Exit: HXTestOp, rc = 0x20000064\n"}},
        {HX_TRACE_EXACT_LEVEL | HX_TRACE_ENTER, {}},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.flags);
        TraceCapture trace(c.flags);
        HXTestOp(kOpenHandle, nullptr, Path::Success);
        EXPECT_THAT(trace.Lines(), ElementsAreArray(c.lines));
    }
}

// The frame is never begun, so no entry line appears, and the valid pointer adds nothing. The only
// line comes from the null pointer, without a parameter name at its end.
TEST_F(ExportFrameTest, CheckPointerWithoutANameWritesTheShortLine) {
    TraceCapture trace;
    HX_EXPORT_FRAME(f, "HXGetNetworkMac", kOpenHandle);
    int value = 0;
    EXPECT_TRUE(f.CheckPointer(&value));
    EXPECT_FALSE(f.CheckPointer(nullptr));
    EXPECT_THAT(trace.Lines(), ElementsAre("HXGetNetworkMac: Null parameter\n"));
}

TEST_F(ExportFrameTest, DeviceIsTheEntryOfAnOpenHandleOnly) {
    HX_EXPORT_FRAME(open, "HXTestOp", kOpenHandle);
    EXPECT_EQ(open.Device(), &globalDevice[kOpenHandle]);
    // Handle 6 was never opened, and 0xFFFFFFFF would index far outside the table, so the range
    // has to be checked before the entry is read.
    for (HX_UINT32 handle : {0u, 6u, 129u, 130u, 0xFFFFFFFFu}) {
        HX_EXPORT_FRAME(f, "HXTestOp", handle);
        EXPECT_EQ(f.Device(), nullptr) << handle;
        EXPECT_FALSE(f.CheckHandle()) << handle;
    }
}

TEST_F(ExportFrameTest, LinesCarryTheLineOfTheCallThatWroteThem) {
    TraceCapture trace;
    HX_UINT32 frameLine = 0;
    HX_UINT32 exitLine = 0;
    {
        // The next line must stay directly below this one, since __LINE__ + 1 names it. The entry
        // line is expected to carry the place of the macro, not that of the Begin call.
        frameLine = __LINE__ + 1;
        HX_EXPORT_FRAME(f, "HXTestOp", kOpenHandle);
        ASSERT_EQ(f.Begin(), 0u);
        exitLine = __LINE__ + 1;
        f.Exit(0);
    }
    const std::vector<std::string> raw = trace.RawLines();
    ASSERT_EQ(raw.size(), 2u);
    // With a four-digit line number the text takes 29 characters and a terminator, which fits.
    // %04u pads shorter numbers, so 87 becomes 0087.
    char expected[32];
    std::snprintf(expected, sizeof expected, "export_frame_test.cpp(%04u): ", frameLine);
    EXPECT_THAT(raw[0], HasSubstr(expected));
    std::snprintf(expected, sizeof expected, "export_frame_test.cpp(%04u): ", exitLine);
    EXPECT_THAT(raw[1], HasSubstr(expected));
}

TEST_F(ExportFrameTest, EntryLineBeforeTheMutexAndOwnEntryText) {
    TraceCapture trace;
    {
        HX_EXPORT_FRAME(f, "HXGetStatisticsGen", kOpenHandle);
        // Enter only writes the line; the mutex is not owned until Lock succeeds.
        f.Enter();
        EXPECT_FALSE(f.Locked());
        ASSERT_EQ(f.Lock(), 0u);
        EXPECT_TRUE(f.Locked());
        f.Exit(0);
        EXPECT_FALSE(f.Locked());
    }
    {
        HX_EXPORT_FRAME(f, "HXGetFWBootTime", kOpenHandle);
        ASSERT_EQ(f.Lock(), 0u);
        // Here the order is reversed: the mutex is taken first and the entry text is the caller's
        // own. Leave then ends the frame, so the expected list has no exit line for it.
        f.Enter("Enter: HXGetFWBootTime - own text\n");
        f.Trace(HX_TRACE_ERROR, "value %d of %s\n", 3, "x");
        f.Leave(0);
    }
    EXPECT_THAT(trace.Lines(), ElementsAre("Enter: HXGetStatisticsGen\n", "Exit: HXGetStatisticsGen, rc = 0\n",
                                           "Enter: HXGetFWBootTime - own text\n", "value 3 of x\n"));
}

TEST_F(ExportFrameTest, NestedFramesReleaseEveryLevel) {
    {
        HX_EXPORT_FRAME(outer, "HXOuter", kOpenHandle);
        ASSERT_EQ(outer.Begin(), 0u);
        // Runs on the same thread, so the mutex must allow a second level. The address of outer
        // serves only as a non-null record. Leaving the inner frame must give back one level and
        // not both.
        EXPECT_EQ(HXTestOp(kOpenHandle, &outer, Path::Success), 0u);  // takes the mutex again
        EXPECT_TRUE(MutexIsHeld()) << "the outer frame still holds it";
    }
    EXPECT_TRUE(MutexIsFree());
}

TEST_F(ExportFrameTest, UnlockAndLockAgainInsideAFrame) {
    HX_EXPORT_FRAME(f, "HXDumpTest", kOpenHandle);
    ASSERT_EQ(f.Begin(), 0u);
    f.Unlock();
    EXPECT_TRUE(MutexIsFree()) << "free during the pause";
    // The frame remembers that it no longer owns the mutex, so a repeated release cannot give up a
    // level that belongs to someone else.
    f.Unlock();  // a second release does nothing
    ASSERT_EQ(f.Lock(), 0u);
    EXPECT_TRUE(MutexIsHeld());
    f.Exit(0);
    EXPECT_TRUE(MutexIsFree());
}

// A thread that holds the access mutex until told to let go.
class MutexHolder {
public:
    MutexHolder() {
        thread_ = std::thread([this] {
            OsdMutex* mutex = OSD_AccessMutex();
            held_ = LockiHXMAccessMutex(mutex, 5000) == 0;
            // Also publishes held_: it is written before this release and read after the matching
            // acquire, so the plain bool needs no lock of its own.
            ready_.release();
            done_.acquire();
            UnlockiHXMAccessMutex(mutex);
        });
        ready_.acquire();
    }
    ~MutexHolder() { Release(); }
    bool Held() const { return held_; }
    void Release() {
        // After the first join the thread is no longer joinable, so the destructor can call this
        // again after an explicit Release. The semaphore must be signalled before the join, or
        // both threads would wait for each other.
        if (!thread_.joinable()) return;
        done_.release();
        thread_.join();
    }

private:
    std::binary_semaphore ready_{0};
    std::binary_semaphore done_{0};
    bool held_ = false;
    std::thread thread_;
};

TEST_F(ExportFrameTest, FailedAcquisitionLeavesNothingOwned) {
    MutexHolder holder;
    ASSERT_TRUE(holder.Held());
    {
        TraceCapture trace(HX_TRACE_FAILURE);
        AccessMutexGuard guard;
        // The holder keeps the mutex throughout, so the 50 ms run out. The guard must then own
        // nothing, and its destructor must not release the holder's lock.
        EXPECT_EQ(guard.Acquire(50), HX_STATUS_MUTEX_UNAVAILABLE);
        EXPECT_FALSE(guard.Held());
        EXPECT_THAT(trace.Lines(),
                    ElementsAre("***Exit: LockiHXMAccessMutex(), Unable to Acquire Mutex, Exceeded Timeout of 50 "
                                "milliSeconds\n"));
    }
    holder.Release();
    EXPECT_TRUE(MutexIsFree());
}

TEST_F(ExportFrameTest, GuardReleasesOnceWhenAcquiredTwice) {
    {
        AccessMutexGuard guard;
        ASSERT_EQ(guard.Acquire(), 0u);
        // Had this taken a second level, the single Release below would leave one behind and the
        // probe from the other thread would fail.
        ASSERT_EQ(guard.Acquire(), 0u);  // already held: no second level taken
        guard.Release();
        EXPECT_TRUE(MutexIsFree());
        guard.Release();
    }
    EXPECT_TRUE(MutexIsFree());
}

}  // namespace
}  // namespace hxm
