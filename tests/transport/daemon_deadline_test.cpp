// A driver process that stops answering (stopped with SIGSTOP) never holds a
// caller, and with it the access mutex, for longer than the request's
// deadline: the request fails as an OS call, the connection is closed, and
// the next request makes a new one.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ground/adapter_table.h"
#include "osdep/osd_hooks.h"
#include "support/trace_capture.h"
#include "transport/transport_fixture.h"

namespace hxm::test {
namespace {

// Long enough that a request to a running daemon meets it on a loaded machine.
constexpr std::uint32_t kShortDeadlineMs = 2000;

class StoppedDaemon : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.ok()) << daemon_.error();
        hxm_osd_set_device_timeout(kShortDeadlineMs);
    }
    void TearDown() override {
        if (stopped_) ::kill(daemon_.pid(), SIGCONT);
        hxm_osd_set_device_timeout(0);
    }
    // Returns once every thread of the daemon has stopped: kill() only sends
    // the signal, and a thread still running may answer one more request.
    void StopDaemon() {
        ASSERT_EQ(::kill(daemon_.pid(), SIGSTOP), 0);
        stopped_ = true;
        int status = 0;
        ASSERT_EQ(::waitpid(daemon_.pid(), &status, WUNTRACED), daemon_.pid());
        ASSERT_TRUE(WIFSTOPPED(status));
    }
    // Lets the daemon run again, and later requests the usual deadline (a
    // busy machine may take longer than the short one to answer).
    void ContinueDaemon() {
        ASSERT_EQ(::kill(daemon_.pid(), SIGCONT), 0);
        stopped_ = false;
        hxm_osd_set_device_timeout(0);
    }
    DaemonSim daemon_;
    bool stopped_ = false;
};

TEST_F(StoppedDaemon, RequestOnAnOpenDeviceFailsAfterItsDeadlineAndTheConnectionIsClosed) {
    ScopedTableEntry open(kEntry, kAdapterPort);
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200).status, 0u);
    daemon_.ClearJournal();

    StopDaemon();
    {
        TraceCapture trace;
        EXPECT_EQ(Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200).status, HX_STATUS_IOCTL_FAILED);
        bool osErrorLine = false;
        for (const auto& line : trace.Lines())
            osErrorLine = osErrorLine || line == "DeviceIoControl() failed, Windows Error = 110\n";
        EXPECT_TRUE(osErrorLine) << "the trace names the time-out (ETIMEDOUT)";
    }
    ContinueDaemon();

    // The next request goes over a new connection and gets its own answer,
    // never the late one of the request that timed out.
    // (The basic device refuses the node query; the driver query it answers.)
    const CallResult next = Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_NODE, {}, 200);
    EXPECT_NE(next.status, 0u) << "the late answer to the driver query was taken for this one";
    EXPECT_NE(next.status, HX_STATUS_IOCTL_FAILED) << "the device did not reconnect";
    EXPECT_EQ(Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200).status, 0u);
    // The daemon saw the node query, then the driver query; the late driver
    // query it may or may not have served (the connection was closed under
    // it), and whenever it did, since it serves connections on several threads.
    const auto journal = daemon_.Journal();
    std::size_t nodeAt = journal.size(), lastDriverAt = journal.size(), drivers = 0, nodes = 0;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].subCode == EXT_SC_QUERY_HBA_ISCSI_NODE) nodeAt = i, ++nodes;
        if (journal[i].subCode == EXT_SC_QUERY_DRIVER) lastDriverAt = i, ++drivers;
    }
    EXPECT_EQ(nodes, 1u);
    EXPECT_GE(drivers, 1u);
    EXPECT_LE(drivers, 2u);
    EXPECT_LT(nodeAt, lastDriverAt);
}

TEST_F(StoppedDaemon, OpeningAPortFailsAfterTheDeadline) {
    StopDaemon();
    ScopedTableEntry open(kEntry, kAdapterPort);
    EXPECT_FALSE(open.ok());
    EXPECT_EQ(open.osError(), static_cast<HX_UINT32>(ETIMEDOUT));
    ContinueDaemon();
    ScopedTableEntry again(kEntry + 1, kAdapterPort);
    EXPECT_TRUE(again.ok()) << "the daemon answers again once it runs";
}

}  // namespace
}  // namespace hxm::test
