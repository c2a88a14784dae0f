// The state folder: its configuration, the device kinds that build the ports,
// and the device map written for the library.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "osdep/osd.h"
#include "osdep/osd_hooks.h"
#include "sim/driver/config.h"
#include "sim/driver/device_kinds.h"
#include "sim/driver/devicemap_file.h"
#include "sim/driver/driver.h"
#include "sim/driver/embedded.h"
#include "support/sim_fixture.h"
#include "adapter/adapter_port.h"

namespace hxsim {
namespace {

using hxm::test::TempDir;

// Follows a configuration from JSON text to a running driver and to what the library reads back.
// The first tests cover ParseConfig's refusals and LoadStateConfig's handling of the state folder.
// The kind test registers its device factories before calling Driver::FromState, since the port's
// "kind" is looked up while the driver is built. The map tests start an EmbeddedDriver and query
// it through the OSD_ calls, then check the map's exact text. Each test that touches disk works in
// its own TempDir.
nlohmann::json OnePort(const nlohmann::json& port) { return {{"ports", nlohmann::json::array({port})}}; }

// Each port case breaks a single rule and is otherwise complete, so a refusal can only come from
// the rule it names. The two-line driver text matters because the device map writes one value per
// line: the part after the newline would become a Device= line of its own.
TEST(SimConfig, RejectsMalformedConfigurations) {
    const struct {
        const char* name;
        nlohmann::json json;
    } cases[] = {
        {"not an object", nlohmann::json::array()},
        {"no ports", nlohmann::json::object()},
        {"port not an object", {{"ports", {1}}}},
        {"no number", OnePort({{"driver", "vna61xx"}})},
        {"number of the wrong type", OnePort({{"number", "one"}, {"driver", "vna61xx"}})},
        {"number above 127", OnePort({{"number", 128}, {"driver", "vna61xx"}})},
        {"negative interrupt", OnePort({{"number", 1}, {"driver", "vna61xx"}, {"interrupt", -1}})},
        {"no driver", OnePort({{"number", 1}})},
        {"driver text of two lines", OnePort({{"number", 1}, {"driver", "vna61\nDevice=unix:/x"}})},
        {"unknown kind", OnePort({{"number", 1}, {"driver", "vna61xx"}, {"kind", "toaster"}})},
        {"port twice",
         {{"ports", {{{"number", 1}, {"driver", "a"}}, {{"number", 1}, {"driver", "b"}}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are new for each case, so error text left by one case can't satisfy the check of
        // the next.
        DriverConfig config;
        std::string error;
        EXPECT_FALSE(ParseConfig(c.json, config, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimConfig, DefaultSetIsWrittenOnFirstUseAndKeptAfter) {
    TempDir dir;
    // Neither folder level exists yet, so the load has to create the parent as well.
    const auto state = dir.path() / "new" / "state";
    DriverConfig config;
    std::string error;
    ASSERT_TRUE(LoadStateConfig(state, std::nullopt, config, error)) << error;
    EXPECT_EQ(ConfigToJson(config), ConfigToJson(DefaultConfig()));
    struct stat st;
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);  // nothing for others

    // A configuration file replaces the folder's; later starts keep it.
    const auto file = hxm::test::WriteConfigFile(dir.path(), OnePort({{"number", 12}, {"driver", "vniso"},
                                                                      {"interrupt", 3}, {"driverVersion", "9.9"}}));
    // Loading with the file and then without it shows that the contents were stored in the state
    // folder, not just used once.
    ASSERT_TRUE(LoadStateConfig(state, file, config, error)) << error;
    ASSERT_TRUE(LoadStateConfig(state, std::nullopt, config, error)) << error;
    ASSERT_EQ(config.ports.size(), 1u);
    EXPECT_EQ(config.ports[0].number, 12u);
    EXPECT_EQ(config.ports[0].settings.value("driverVersion", ""), "9.9");  // device settings survive

    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load. A damaged file must be an error; falling back to the default set would hide it.
    std::ofstream(state / kConfigFileName) << "{ not json";
    EXPECT_FALSE(LoadStateConfig(state, std::nullopt, config, error));
}

TEST(SimConfig, RegisteredKindBuildsThePortsDevice) {
    class Fixed : public Device {
    public:
        explicit Fixed(std::uint32_t status) : status_(status) {}
        void Handle(const Request&, Reply& reply) override { reply.status = status_; }

    private:
        std::uint32_t status_;
    };
    // A factory reports success by returning a device, and failure by returning null with the
    // reason in its error argument.
    RegisterDeviceKind("test-fixed", [](const DeviceContext& context, std::string&) -> std::unique_ptr<Device> {
        // The kind reads its own key, "answer", from the port's settings, 22 in the file below.
        // The 0u fallback also makes value() return an unsigned number.
        return std::make_unique<Fixed>(context.port.settings.value("answer", 0u));
    });
    RegisterDeviceKind("test-broken", [](const DeviceContext&, std::string& error) -> std::unique_ptr<Device> {
        error = "no firmware image";
        return nullptr;
    });

    TempDir dir;
    std::string error;
    auto file = hxm::test::WriteConfigFile(
        dir.path(), OnePort({{"number", 4}, {"driver", "vn6x"}, {"kind", "test-fixed"}, {"answer", 22}}));
    auto driver = Driver::FromState(dir.path() / "a", file, error);
    ASSERT_NE(driver, nullptr) << error;
    ASSERT_EQ(driver->Ports().size(), 1u);
    EXPECT_TRUE(driver->Ports()[0].hasDevice);

    // The second start uses folder "b", so nothing stored by the first start in "a" can affect it.
    file = hxm::test::WriteConfigFile(dir.path(), OnePort({{"number", 4}, {"driver", "vn6x"}, {"kind", "test-broken"}}));
    EXPECT_EQ(Driver::FromState(dir.path() / "b", file, error), nullptr);
    // Searches for the factory's text instead of comparing the whole message, which leaves room
    // for added context.
    EXPECT_NE(error.find("no firmware image"), std::string::npos);
}

TEST(SimConfig, DeviceMapTellsAdapterPortsApart) {
    // The default set as the library's registry reads see it.
    TempDir dir;
    std::string error;
    auto embedded = EmbeddedDriver::Start(dir.path(), std::nullopt, error);
    ASSERT_NE(embedded, nullptr) << error;
    const struct {
        std::uint32_t port;
        bool adapter;
    } expected[] = {{0, true}, {1, false}, {2, true}, {3, false}, {4, false}, {5, true}, {6, true}, {9, true}};
    // Ports 1, 3 and 4 must answer false; port 1 does so although it has an entry in the map, as
    // the Interrupt read below shows.
    for (const auto& e : expected) EXPECT_EQ(OSD_IsAdapterPort(e.port), e.adapter) << "port " << e.port;
    // The expected values differ from the last arguments, "x" here and 0 below, so a read that
    // merely handed those back would fail.
    EXPECT_STREQ(OSD_RegReadString("HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 9", OSD_HKEY_LOCAL_MACHINE, "Device", "x"),
                 "inproc:");
    EXPECT_EQ(OSD_RegReadDword("HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 1", OSD_HKEY_LOCAL_MACHINE, "Interrupt", 0), 16u);

    // The path is taken now because the object is gone after reset().
    const auto map = embedded->deviceMapPath();
    // Ending the embedded driver must undo both of its effects: the map file disappears, and port
    // 0, an adapter port a moment ago, can't be opened.
    embedded.reset();
    EXPECT_FALSE(std::filesystem::exists(map));
    HX_UINT32 osError = 0;
    EXPECT_EQ(OSD_OpenPortHandle(0, &osError), OSD_INVALID_HANDLE);
}

TEST(SimConfig, DeviceMapText) {
    // The port without a device still gets a full section with the same Device line. Port numbers
    // are written without padding, and a blank line follows every section, including the last.
    const std::vector<PortInfo> ports{{3, "vna61xx", 0, true}, {10, "other", 7, false}};
    EXPECT_EQ(DeviceMapText(ports, "unix:/s/hxsimd.sock"),
              "[HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 3]\nDriver=vna61xx\nInterrupt=dword:0\nDevice=unix:/s/hxsimd.sock\n\n"
              "[HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 10]\nDriver=other\nInterrupt=dword:7\nDevice=unix:/s/hxsimd.sock\n\n");
}

}  // namespace
}  // namespace hxsim
