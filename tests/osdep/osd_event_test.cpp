// Wake-up events of the adapter-table entries: signal, wait, time-out,
// automatic reset, across threads and processes, and their trace lines.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ground/adapter_table.h"
#include "support/trace_capture.h"
#include "ground/sleep_event.h"
#include "osdep/osd.h"
#include "osdep/peer_process.h"

namespace hxm::test {
namespace {

// Exercises the per-entry sleep events, with one side waiting and the other signalling, in the
// same thread, in a second thread and in a peer process. A wait returns 1 when signalled, 0 on
// time-out and -1 on failure, and the trace lines carry the matching raw codes 0, 258 and -1.
// Setup has to come first, since signalling or waiting on an entry without an event fails. The
// fixture tracks the event's name and resets the table entry afterwards, as the table is shared by
// all tests in the process.
class WakeUpEventTest : public ObjectNamespaceTest {
protected:
    // The number 7 is also spelled out in the tracked name, the peer arguments and some expected
    // trace lines, so they have to change together.
    static constexpr HX_UINT32 kEntry = 7;
    void SetUp() override {
        ObjectNamespaceTest::SetUp();
        Track("SleepMutex7");
    }
    void TearDown() override {
        // Without the reset, the next test would find the entry already set up, and the test for
        // entries without an event would no longer see a failure.
        ResetGlobalDeviceEntry(globalDevice[kEntry]);
        ObjectNamespaceTest::TearDown();
    }
};

std::string DoneLine(int rc, HX_UINT32 entry) {
    return "OSD_SleepWithSignal: done sleep, rc = " + std::to_string(rc) +
           " (Interrupt = 0, Timeout = 258), Device = " + std::to_string(entry) + "\n";
}

TEST_F(WakeUpEventTest, SignalWakesOneWaitAndResetsItself) {
    ASSERT_EQ(OSD_SetupSleep(kEntry), 0);
    EXPECT_EQ(globalDevice[kEntry].sleepReady, 1);
    EXPECT_GT(OSD_BreakSleep(kEntry), 0);
    EXPECT_GT(OSD_BreakSleep(kEntry), 0);  // signals do not add up
    TraceCapture trace;
    EXPECT_EQ(OSD_SleepWithSignal(kEntry, 1000), 1);
    // The first wait consumed the event, so although two signals were sent, this one runs into its
    // 20 ms limit.
    EXPECT_EQ(OSD_SleepWithSignal(kEntry, 20), 0);
    const std::vector<std::string> expected = {
        "Enter: OSD_SleepWithSignal, Device = 7\n", DoneLine(0, kEntry),
        "Enter: OSD_SleepWithSignal, Device = 7\n", DoneLine(258, kEntry)};
    EXPECT_EQ(trace.Lines(), expected);
}

TEST_F(WakeUpEventTest, SignalFromAnotherThreadEndsAWaitInProgress) {
    ASSERT_EQ(OSD_SetupSleep(kEntry), 0);
    // -2 is none of the results a wait gives in these tests, so a result that was never stored
    // stands out.
    int result = -2;
    // The 30 seconds are only an upper bound for a broken signal; normally the wait ends at once.
    std::thread waiter([&] { result = OSD_SleepWithSignal(kEntry, 30000); });
    // Whether it lands before or during the wait, the signal ends the wait.
    EXPECT_GT(OSD_BreakSleep(kEntry), 0);
    waiter.join();
    EXPECT_EQ(result, 1);
}

TEST_F(WakeUpEventTest, EventsAreSharedBetweenProcesses) {
    ASSERT_EQ(OSD_SetupSleep(kEntry), 0);
    {
        PeerProcess waiter({"event-wait", "7", "30000"});
        ASSERT_EQ(waiter.ReadLine(), "ready");
        EXPECT_GT(OSD_BreakSleep(kEntry), 0);
        EXPECT_EQ(waiter.ReadLine(), "result 1");
    }
    {
        // The signal is sent while nobody waits. It must stay pending until the wait below picks
        // it up in this process.
        PeerProcess signaller({"event-signal", "7"});
        EXPECT_EQ(signaller.ReadLine(), "result 1");
    }
    EXPECT_EQ(OSD_SleepWithSignal(kEntry, 30000), 1);
    // The wait above used up the signal for other processes too, so this peer times out after 20
    // ms.
    PeerProcess waiter({"event-wait", "7", "20"});
    ASSERT_EQ(waiter.ReadLine(), "ready");
    EXPECT_EQ(waiter.ReadLine(), "result 0");
}

TEST_F(WakeUpEventTest, SecondSetupKeepsTheEventAndSaysSo) {
    ASSERT_EQ(OSD_SetupSleep(kEntry), 0);
    // Comparing the handle shows that the second setup did not replace the event, which would cut
    // off anyone already using the first one.
    const OSD_HANDLE event = globalDevice[kEntry].hSleepEvent;
    TraceCapture trace;
    EXPECT_EQ(OSD_SetupSleep(kEntry), 0);
    EXPECT_EQ(globalDevice[kEntry].hSleepEvent, event);
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"OSD_SetupSleep: Sleep all ready Initialized\n"});
}

TEST_F(WakeUpEventTest, EntriesWithoutAnEventOrOutsideTheTableFail) {
    TraceCapture trace;
    // The table size is the first index past the last entry.
    EXPECT_EQ(OSD_SetupSleep(kAdapterTableSize), -1);
    EXPECT_EQ(OSD_BreakSleep(kEntry), -1);
    EXPECT_EQ(OSD_BreakSleep(100000), -1);
    EXPECT_EQ(OSD_SleepWithSignal(kEntry, 10), -1);
    EXPECT_EQ(OSD_SleepWithSignal(0xFFFFFFFFu, 10), -1);
    // The last two lines print entry 0xFFFFFFFF as a signed -1. DoneLine would print it unsigned,
    // as 4294967295, so the final line is written out in full.
    const std::vector<std::string> expected = {
        "OSD_SetupSleep: Could not create event\n",
        "OSD_BreakSleep: Set event failed\n",
        "OSD_BreakSleep: Set event failed\n",
        "Enter: OSD_SleepWithSignal, Device = 7\n",
        DoneLine(-1, kEntry),
        "Enter: OSD_SleepWithSignal, Device = -1\n",
        "OSD_SleepWithSignal: done sleep, rc = -1 (Interrupt = 0, Timeout = 258), Device = -1\n"};
    EXPECT_EQ(trace.Lines(), expected);
}

}  // namespace
}  // namespace hxm::test
