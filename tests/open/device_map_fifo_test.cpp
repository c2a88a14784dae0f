// A device map name that is not a regular file (here a FIFO that nobody
// writes) is not read: the count and the open see no ports at once, instead
// of waiting in open() while they hold the access mutex.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "hxm/hxm.h"
#include "hxm/hxm_open.h"
#include "osdep/osd_hooks.h"
#include "support/sim_fixture.h"

namespace hxm::test {
namespace {

TEST(DeviceMapFifo, CountAndOpenSeeNoPortsWithoutWaiting) {
    TempDir dir;
    const std::string fifo = (dir.path() / "devicemap").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    hxm_osd_set_device_map(fifo.c_str());

    auto calls = std::async(std::launch::async, [] {
        HX_UINT32 count = 99;
        const HX_UINT32 countRc = HXGetHBACount(0, &count);
        HX_UINT32 handle = 7;
        const HX_UINT32 openRc = HXOpenDeviceiSCSI(0, &handle);
        return std::make_tuple(countRc, count, openRc, handle);
    });
    if (calls.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Release the reader the old way, so that the test ends.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ADD_FAILURE() << "the registry read waited on the FIFO";
        calls.wait();
        if (writer >= 0) close(writer);
    }
    const auto [countRc, count, openRc, handle] = calls.get();
    hxm_osd_set_device_map(nullptr);
    EXPECT_EQ(countRc, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(openRc, HX_STATUS_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, 0u);
}

}  // namespace
}  // namespace hxm::test
