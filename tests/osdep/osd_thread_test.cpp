// Threads started through the OS layer and their state.
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "support/trace_capture.h"
#include "osdep/osd.h"

namespace hxm::test {
namespace {

// Runs a routine on library threads and holds it at a known point, so that the active state can be
// checked without guessing at timing. The routine reports through `started` and then blocks until
// the test sets `release`. A Gate lives on the test's stack and the thread keeps a pointer to it,
// so the test releases the thread and waits for its end before the Gate goes.
struct Gate {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<int> runs{0};
};

// Each thread needs its own Gate: a promise can be set once, and a second run on the same Gate
// would throw at `started`.
void GatedRoutine(void* context) {
    auto* gate = static_cast<Gate*>(context);
    gate->runs.fetch_add(1);
    gate->started.set_value();
    gate->released.wait();
}

// Real-time wait for a thread to end, bounded.
bool EndsSoon(OSD_HANDLE thread) {
    // Polls up to 5000 times with a 1 ms sleep, so at least about five seconds pass before it
    // gives up.
    for (int i = 0; i < 5000 && OSD_IsThreadActive(thread); ++i) OSD_Sleep(1);
    return !OSD_IsThreadActive(thread);
}

TEST(ThreadTest, RunsTheRoutineWithItsContextAndIsActiveUntilItEnds) {
    Gate gate;
    OSD_HANDLE thread = OSD_INVALID_HANDLE;
    ASSERT_EQ(OSD_StartThread(GatedRoutine, &thread, &gate), 0u);
    ASSERT_NE(thread, OSD_INVALID_HANDLE);
    // From here the routine is known to be running and cannot return before the release, so the
    // active check cannot race with its end.
    gate.started.get_future().wait();
    EXPECT_TRUE(OSD_IsThreadActive(thread));
    gate.release.set_value();
    EXPECT_TRUE(EndsSoon(thread));
    EXPECT_EQ(gate.runs.load(), 1);
}

TEST(ThreadTest, EachThreadHasItsOwnHandle) {
    Gate first;
    Gate second;
    OSD_HANDLE a = OSD_INVALID_HANDLE;
    OSD_HANDLE b = OSD_INVALID_HANDLE;
    ASSERT_EQ(OSD_StartThread(GatedRoutine, &a, &first), 0u);
    ASSERT_EQ(OSD_StartThread(GatedRoutine, &b, &second), 0u);
    EXPECT_NE(a, b);
    first.started.get_future().wait();
    second.started.get_future().wait();
    first.release.set_value();
    EXPECT_TRUE(EndsSoon(a));
    // Thread b still waits on its own gate, so the end of a must not show in the state of b.
    EXPECT_TRUE(OSD_IsThreadActive(b));
    second.release.set_value();
    EXPECT_TRUE(EndsSoon(b));
}

TEST(ThreadTest, UnknownHandlesAreNotActive) {
    EXPECT_FALSE(OSD_IsThreadActive(OSD_INVALID_HANDLE));
    EXPECT_FALSE(OSD_IsThreadActive(0));
    EXPECT_FALSE(OSD_IsThreadActive(1234567));
}

TEST(ThreadTest, MissingRoutineFailsWithTheTraceLine) {
    TraceCapture trace;
    // A start value other than OSD_INVALID_HANDLE shows that the failed call resets the output.
    // The 22 in the trace line is EINVAL on Linux.
    OSD_HANDLE thread = 99;
    EXPECT_EQ(OSD_StartThread(nullptr, &thread, nullptr), HX_STATUS_THREAD_CREATE_FAILED);
    EXPECT_EQ(thread, OSD_INVALID_HANDLE);
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"OSD_StartThread: Create Thread failed, error = 22\n"});
}

}  // namespace
}  // namespace hxm::test
