// A device map that changes between two calls is seen by the next call: a
// port added or removed, a driver name changed, written in place or replaced.
#include <fstream>
#include <string>
#include <vector>

#include "hxm/hxm_open.h"
#include "open/open_fixture.h"
#include "sim/driver/devicemap_file.h"
#include "sim/driver/embedded.h"
#include "sim/driver/state_files.h"

namespace hxm::opentest {
namespace {

class DeviceMapChange : public OpenTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(Start(Ports({AdapterPort(2, "vne6b42"), AdapterPort(4, "vne6c42"), AdapterPort(6, "vna6132")})));
        ports_ = sim().driver().Ports();
        map_ = sim().stateDir() / "state" / hxsim::kInprocDeviceMapName;
        ASSERT_TRUE(std::filesystem::exists(map_));
    }
    // Rewrites the map with these ports: in place (same file) or replaced.
    void Write(const std::vector<hxsim::PortInfo>& ports, bool inPlace) {
        const std::string text = hxsim::DeviceMapText(ports, "inproc:");
        if (inPlace) {
            std::ofstream(map_, std::ios::binary | std::ios::trunc) << text;
        } else {
            std::string error;
            ASSERT_TRUE(hxsim::WriteFileAtomically(map_, text, error)) << error;
        }
    }
    static HX_UINT32 Count() {
        HX_UINT32 count = 99;
        EXPECT_EQ(HXGetHBACount(0, &count), 0u);
        return count;
    }
    // The MAC address of the adapter that instance opens, or "" when it does not.
    static std::string MacOf(HX_UINT32 instance) {
        HX_UINT32 handle = 0;
        if (HXOpenDeviceiSCSI(instance, &handle) != 0) return "";
        const HX_UINT8* m = globalDevice[handle].mac_addr;
        char text[32];
        std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        HXCloseDeviceiSCSI(handle);
        return text;
    }
    std::vector<hxsim::PortInfo> ports_;
    std::filesystem::path map_;
};

TEST_F(DeviceMapChange, NextCallSeesPortsRemovedChangedAndAdded) {
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "written in place" : "replaced");
        Write(ports_, inPlace);
        ASSERT_EQ(Count(), 3u);
        const std::string second = MacOf(1);
        const std::string third = MacOf(2);
        ASSERT_FALSE(second.empty());

        auto removed = ports_;
        removed.erase(removed.begin() + 1);  // port 4
        Write(removed, inPlace);
        EXPECT_EQ(Count(), 2u);
        EXPECT_EQ(MacOf(1), third) << "instance 1 is now the port after the removed one";
        EXPECT_EQ(MacOf(2), "");

        auto renamed = ports_;
        renamed[0].driver = "storport";  // port 2: another driver's port now
        Write(renamed, inPlace);
        EXPECT_EQ(Count(), 2u);
        EXPECT_EQ(MacOf(0), second);

        Write(ports_, inPlace);  // all back
        EXPECT_EQ(Count(), 3u);
        EXPECT_EQ(MacOf(1), second);
    }
}

}  // namespace
}  // namespace hxm::opentest
