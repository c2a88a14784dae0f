// Two processes opening the same adapters served by hxsimd: each has its own
// adapter table, so each gets handles 1, 2, ... for the same adapters, and
// both reach them while the other holds them open.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "open/open_fixture.h"
#include "osdep/osd_hooks.h"

namespace hxm::opentest {
namespace {

std::vector<std::string> RunPeer(const std::filesystem::path& deviceMap, unsigned count) {
    const std::string command = "HXM_DEVICE_MAP='" + deviceMap.string() + "' '" + HXM_BINARY_DIR + "/open_peer' " +
                                std::to_string(count);
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        lines.push_back(text);
    }
    pclose(pipe);
    return lines;
}

}  // namespace

TEST(OpenProcessesTest, TwoProcessesOpenTheSameAdaptersThroughTheDaemon) {
    ResetLibraryState();
    test::DaemonSim daemon(Ports({AdapterPort(0, "vna6132"), AdapterPort(1, "vne6b42"), AdapterPort(2, "vne6c42")}));
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    const auto deviceMap = daemon.socketPath().parent_path() / "devicemap";
    hxm_osd_set_device_map(deviceMap.c_str());

    std::vector<std::string> mine;
    for (HX_UINT32 i = 0; i < 3; ++i) {
        HX_UINT32 h = 0;
        ASSERT_EQ(HXOpenDeviceiSCSI(i, &h), 0u);
        EXPECT_EQ(h, i + 1);
        HX_PORTAL_PROPERTY portal{};
        ASSERT_EQ(HXGetHbaDevicePortalPropertyiSCSI(h, 0, &portal), 0u);
        char line[160];
        std::snprintf(line, sizeof line, "open %u 0 %u %s %.48s", i, h, MacText(portal.MACAddr).c_str(),
                      portal.SerialNumber);
        mine.push_back(line);
    }

    // The other process opens the same three while this one holds them.
    const auto theirs = RunPeer(deviceMap, 3);
    ASSERT_EQ(theirs.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(theirs[i], mine[i]);
    for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(theirs[i], "closed 0");

    // And this process still reaches its adapters.
    for (HX_UINT32 h = 1; h <= 3; ++h) {
        HX_DRIVER_PROPERTY driver{};
        EXPECT_EQ(HXGetHbaDeviceDriverPropertyiSCSI(h, &driver), 0u) << h;
    }
    const auto journal = daemon.Journal();
    std::size_t portalQueries = 0;
    for (const auto& e : journal) portalQueries += Label(e) == "query:2" ? 1 : 0;
    // Each open queries the portal twice (MAC read, portal property), each
    // process reads the portal property once more per adapter.
    EXPECT_EQ(portalQueries, 2u * (3 * 2 + 3));

    ResetLibraryState();
    hxm_osd_set_device_map(nullptr);
}

}  // namespace hxm::opentest
