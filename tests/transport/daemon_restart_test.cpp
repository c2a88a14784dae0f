// hxsimd restarted between two requests on an open device: the next request
// reconnects to the new daemon and gets its answer; with the daemon gone it
// fails as an OS call, at once.
#include <gtest/gtest.h>

#include "ground/adapter_table.h"
#include "transport/transport_fixture.h"

namespace hxm::test {
namespace {

TEST(DaemonRestart, OpenDeviceReconnectsToTheNewDaemon) {
    DaemonSim daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    ScopedTableEntry open(kEntry, kAdapterPort);
    ASSERT_TRUE(open.ok());
    const CallResult before = Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200);
    ASSERT_EQ(before.status, 0u);

    ASSERT_TRUE(daemon.Restart()) << daemon.error();
    const CallResult after = Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200);
    EXPECT_EQ(after.status, 0u);
    EXPECT_EQ(after.response, before.response);
    const auto journal = daemon.Journal();
    ASSERT_EQ(journal.size(), 1u) << "the new daemon got the request";
    EXPECT_EQ(journal[0].port, kAdapterPort);
    EXPECT_EQ(journal[0].subCode, EXT_SC_QUERY_DRIVER);

    // Gone for good: the request fails, and so does the one after it.
    ASSERT_NE(daemon.Stop(), -1);
    EXPECT_EQ(Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200).status, HX_STATUS_IOCTL_FAILED);
    EXPECT_EQ(Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200).status, HX_STATUS_IOCTL_FAILED);
}

}  // namespace
}  // namespace hxm::test
