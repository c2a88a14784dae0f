// The poll thread: the callback with the events, one thread per handle, stops
// while the thread sleeps, from inside the callback and racing a start, and
// closing the handle under a running thread.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "events/events_fixture.h"

namespace hxm::eventstest {
namespace {

// What the callbacks saw; the callback has no context argument.
struct Seen {
    // Guards the two vectors and the plain fields, which the poll thread writes while the test
    // reads. The counters and statuses below are atomic, so the waits can read them without it.
    std::mutex lock;
    std::vector<std::uint32_t> numbers;
    std::vector<HX_UINT32> counts;
    HX_UINT32 handle = 0;
    HX_UINT32 adapters = 0;
    // Starts at 7 so that the later check for 0 proves the callback received a 0.
    HX_UINT32 reserved = 7;
    std::atomic<int> calls{0};
    // Holds a value no test expects until the callback has stored the real status.
    std::atomic<HX_UINT32> stopStatus{0xFFFFFFFFu};
    std::atomic<HX_UINT32> closeStatus{0xFFFFFFFFu};
};
// The callbacks reach the running test through this pointer. It must stay valid as long as a poll
// thread can call back, so SetUp sets it before any start and TearDown clears it last.
Seen* g_seen = nullptr;

void HXM_CALL Record(HX_UINT32 handle, HX_AEN_RECORD* records, HX_UINT32 count, HX_UINT32 /*overrun*/,
                     HX_UINT32 adapters, HX_UINT32 reserved) {
    std::lock_guard guard(g_seen->lock);
    g_seen->handle = handle;
    g_seen->adapters = adapters;
    g_seen->reserved = reserved;
    g_seen->counts.push_back(count);
    for (HX_UINT32 i = 0; i < count; ++i) g_seen->numbers.push_back(records[i].eventParam[0]);
    g_seen->calls += 1;
}

void HXM_CALL StopFromInside(HX_UINT32 handle, HX_AEN_RECORD*, HX_UINT32, HX_UINT32, HX_UINT32, HX_UINT32) {
    // The status is stored before the call is counted, so once WaitForCalls returns the test can
    // read stopStatus.
    g_seen->stopStatus = HXStopAENPoll(handle);
    g_seen->calls += 1;
}

void HXM_CALL CloseFromInside(HX_UINT32 handle, HX_AEN_RECORD*, HX_UINT32, HX_UINT32, HX_UINT32, HX_UINT32) {
    // The call is counted before the close, so only the first one closes the handle. It also means
    // that WaitForCalls can return before closeStatus is set, and the test has to wait for the
    // thread to end first.
    if (g_seen->calls++ == 0) g_seen->closeStatus = HXCloseDeviceiSCSI(handle);
}

class PollTest : public EventsTest {
protected:
    void SetUp() override {
        EventsTest::SetUp();
        seen_ = std::make_unique<Seen>();
        g_seen = seen_.get();
    }
    void TearDown() override {
        // Stops both threads while the handles and g_seen still exist. A handle that was never
        // started is accepted, so no test has to record what it started.
        for (HX_UINT32 h : {a_, b_}) HXStopAENPoll(h);
        EventsTest::TearDown();
        g_seen = nullptr;
    }
    // Waits (real time, bounded) until the callbacks have seen n numbers.
    bool WaitForNumbers(std::size_t n) {
        // 500 rounds of 10 ms give the events up to five seconds. The lock is released before each
        // sleep, since the callback needs it to add its numbers.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard guard(seen_->lock);
                if (seen_->numbers.size() >= n) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool WaitForCalls(int n) {
        for (int i = 0; i < 500 && seen_->calls.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return seen_->calls.load() >= n;
    }
    // No retrieval reaches the port for a while: no poll thread is left.
    void ExpectNoPollingOf(std::uint32_t port) {
        // The journal is emptied first so that earlier retrievals do not count. The 350 ms cover
        // three of the shortest poll intervals, enough for a remaining thread to give itself away.
        sim_->ClearJournal();
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        EXPECT_EQ(RetrievalsSent(port), 0u);
    }

    std::unique_ptr<Seen> seen_;
};

TEST_F(PollTest, CallbackGetsTheEventsAtAnIntervalOfAtLeast100Ms) {
    ASSERT_EQ(HXStartAENPoll(a_, 20, &Record), 0u);
    AreaView area(globalDevice[a_].mac_addr);
    // The requested 20 ms are raised to 100, both in the shared area and in the handle's own
    // state. The unary plus passes the check a value instead of a reference to the shared field.
    EXPECT_EQ(+area->instance[globalDevice[a_].aen.instanceId].interval, 100);
    EXPECT_EQ(globalDevice[a_].aen.pollInterval, 100);
    RaiseNumbered(kPortA, 1, 3);
    ASSERT_TRUE(WaitForNumbers(3));
    RaiseNumbered(kPortA, 4, 2);
    ASSERT_TRUE(WaitForNumbers(5));
    {
        std::lock_guard guard(seen_->lock);
        EXPECT_EQ(seen_->numbers, Range(1, 5));
        EXPECT_EQ(seen_->handle, a_);
        EXPECT_EQ(seen_->adapters, 2u);
        EXPECT_EQ(seen_->reserved, 0u);
        for (HX_UINT32 c : seen_->counts) EXPECT_GT(c, 0u);  // the adapter count never changed
    }
    // Taken before the stop, so the thread can still be asked about afterwards whatever the stop
    // does to the member.
    const OSD_HANDLE thread = globalDevice[a_].aen.thread;
    EXPECT_EQ(HXStopAENPoll(a_), 0u);
    EXPECT_FALSE(OSD_IsThreadActive(thread));
    EXPECT_EQ(globalDevice[a_].aen.callback, nullptr);
    const int calls = seen_->calls.load();
    RaiseNumbered(kPortA, 6, 1);
    ExpectNoPollingOf(kPortA);
    EXPECT_EQ(seen_->calls.load(), calls);
    // The instance stays attached after the stop.
    EXPECT_EQ(Get(a_).Numbers(), Range(6, 1));
}

TEST_F(PollTest, SecondStartIsRefusedAndStartsNoSecondThread) {
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);  // already enabled by this process: the start goes on
    ASSERT_EQ(HXStartAENPoll(a_, 100, &Record), 0u);
    const OSD_HANDLE thread = globalDevice[a_].aen.thread;
    EXPECT_TRUE(OSD_IsThreadActive(thread));
    EXPECT_EQ(HXStartAENPoll(a_, 100, &Record), HX_STATUS_POLL_THREAD_ACTIVE);
    EXPECT_EQ(globalDevice[a_].aen.thread, thread);
    // Two starts at once on one handle: one wins.
    ASSERT_EQ(HXStopAENPoll(a_), 0u);
    std::atomic<int> started{0};
    // Each thread adds 1 only when its start returned 0, so the sum is the number of starts that
    // won.
    std::thread t1([&] { started += HXStartAENPoll(a_, 100, &Record) == 0 ? 1 : 0; });
    std::thread t2([&] { started += HXStartAENPoll(a_, 100, &Record) == 0 ? 1 : 0; });
    t1.join();
    t2.join();
    EXPECT_EQ(started.load(), 1);
    ASSERT_EQ(HXStopAENPoll(a_), 0u);
    ExpectNoPollingOf(kPortA);
}

TEST_F(PollTest, StopWhileTheThreadSleepsEndsItAtOnce) {
    // With an interval of an hour the stop can only finish in time if it wakes the thread. A stop
    // that waited for the next poll would hang the test.
    ASSERT_EQ(HXStartAENPoll(a_, 3600 * 1000, &Record), 0u);
    const OSD_HANDLE thread = globalDevice[a_].aen.thread;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // asleep by now
    EXPECT_EQ(HXStopAENPoll(a_), 0u);
    EXPECT_FALSE(OSD_IsThreadActive(thread));
    EXPECT_EQ(seen_->calls.load(), 0);
    // A stop of a handle that was never started returns at once.
    EXPECT_EQ(HXStopAENPoll(b_), 0u);
}

TEST_F(PollTest, StopRacingStartNeverLeavesAThread) {
    hxm_osd_use_virtual_clock(1, 1798000000000ull);  // the stop's 300 ms steps
    for (int round = 0; round < 25; ++round) {
        std::thread starter([&] { HXStartAENPoll(a_, 100, &Record); });
        std::thread stopper([&] {
            // The delay grows from 0 to 960 microseconds over the 25 rounds, which moves the stop
            // across different points of the start.
            std::this_thread::sleep_for(std::chrono::microseconds(round * 40));
            HXStopAENPoll(a_);
        });
        starter.join();
        stopper.join();
        // Either the stop came last and nothing runs, or the start did and
        // its thread runs with its callback.
        const AenMembers& s = globalDevice[a_].aen;
        // The callback and the thread must agree. A thread without a callback, or a callback
        // without a thread, would mean that the two calls had mixed their steps.
        if (s.callback == nullptr) {
            EXPECT_FALSE(OSD_IsThreadActive(s.thread)) << round;
        } else {
            EXPECT_TRUE(OSD_IsThreadActive(s.thread)) << round;
        }
        // Brings the handle back to idle, so that the next round's start is not refused because of
        // this one's thread.
        ASSERT_EQ(HXStopAENPoll(a_), 0u);
    }
    ExpectNoPollingOf(kPortA);
}

TEST_F(PollTest, StopFromInsideTheCallbackIsRefused) {
    ASSERT_EQ(HXStartAENPoll(a_, 100, &StopFromInside), 0u);
    RaiseNumbered(kPortA, 1, 1);
    ASSERT_TRUE(WaitForCalls(1));
    // The callback runs on the poll thread, so a stop that waited there for the thread to end
    // would wait for itself. It is refused instead, and the thread goes on until the stop from
    // outside.
    EXPECT_EQ(seen_->stopStatus.load(), HX_STATUS_POLL_THREAD_ACTIVE);
    EXPECT_TRUE(OSD_IsThreadActive(globalDevice[a_].aen.thread));
    EXPECT_EQ(HXStopAENPoll(a_), 0u);
}

TEST_F(PollTest, ClosingTheHandleStopsTheThreadAndDetaches) {
    const HX_UINT32 second = OpenAgain();
    ASSERT_EQ(HXStartAENPoll(a_, 100, &Record), 0u);
    ASSERT_EQ(HXStartAENPoll(second, 100, &Record), 0u);
    RaiseNumbered(kPortA, 1, 2);
    // Two events reach each of the two handles on this port, which makes four numbers.
    ASSERT_TRUE(WaitForNumbers(4));
    const OSD_HANDLE thread = globalDevice[a_].aen.thread;
    ASSERT_EQ(HXCloseDeviceiSCSI(a_), 0u);
    EXPECT_FALSE(OSD_IsThreadActive(thread));
    EXPECT_EQ(globalDevice[a_].aen.area, nullptr);
    EXPECT_EQ(globalDevice[a_].aen.callback, nullptr);
    AreaView area(globalDevice[second].mac_addr);
    // Only the closed handle's instance leaves the shared area. The second handle stays attached
    // until its own close, which then sends the mask of 0.
    EXPECT_EQ(+area->instanceCount, 1u);
    sim_->ClearJournal();
    ASSERT_EQ(HXCloseDeviceiSCSI(second), 0u);
    EXPECT_EQ(MasksSent(kPortA), (std::vector<std::uint32_t>{0u}));  // the last instance
    ExpectNoPollingOf(kPortA);
}

TEST_F(PollTest, ClosingTheHandleFromItsOwnCallbackEndsTheThread) {
    ASSERT_EQ(HXStartAENPoll(a_, 100, &CloseFromInside), 0u);
    // Must be read before the event is raised, because the callback may close the handle at any
    // moment after that.
    const OSD_HANDLE thread = globalDevice[a_].aen.thread;
    RaiseNumbered(kPortA, 1, 1);
    ASSERT_TRUE(WaitForCalls(1));
    // The thread still has to return from its callback after the close, so its end is awaited for
    // up to three seconds.
    for (int i = 0; i < 300 && OSD_IsThreadActive(thread); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(OSD_IsThreadActive(thread));
    EXPECT_EQ(seen_->closeStatus.load(), 0u);
    EXPECT_EQ(globalDevice[a_].aen.callback, nullptr);
    EXPECT_EQ(globalDevice[a_].aen.area, nullptr);
    ExpectNoPollingOf(kPortA);
}

TEST_F(PollTest, BadArgumentsAreRefusedAndLeaveTheHandleIdle) {
    EXPECT_EQ(HXStartAENPoll(0, 100, &Record), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(HXStartAENPoll(77, 100, &Record), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(HXStartAENPoll(130, 100, &Record), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(HXStopAENPoll(130), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(HXStartAENPoll(a_, 100, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXStartAENPoll(a_, 100, &Record), 0u);
    EXPECT_EQ(HXDisableAENSupport(1), 0u);
    EXPECT_EQ(HXStartAENPoll(b_, 100, &Record), 0u);
    // With AEN support disabled a start still returns 0 but installs no callback, so callers
    // cannot take the 0 as proof that polling runs.
    EXPECT_EQ(globalDevice[b_].aen.callback, nullptr);
    EXPECT_EQ(HXDisableAENSupport(0), 0u);
}

}  // namespace
}  // namespace hxm::eventstest
