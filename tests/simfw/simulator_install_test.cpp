// A new state folder of a program that runs the simulator holds the whole set
// of simulated adapters.
#include <string>

#include <gtest/gtest.h>

#include "osdep/osd.h"
#include "sim/driver/config.h"
#include "sim/driver/driver.h"
#include "sim/simulator.h"
#include "support/sim_fixture.h"

namespace hxsim {
namespace {

class SimulatorInstall : public ::testing::Test {
protected:
    void SetUp() override { InstallSimulatedAdapters(); }
    void TearDown() override { SetDefaultConfigProvider(nullptr); }
};

TEST_F(SimulatorInstall, NewStateFolderHoldsTheAdapterSet) {
    hxm::test::TempDir dir;
    std::string error;
    auto driver = Driver::FromState(dir.path() / "state", std::nullopt, error);
    ASSERT_NE(driver, nullptr) << error;

    DriverConfig config;
    ASSERT_TRUE(LoadStateConfig(dir.path() / "state", std::nullopt, config, error)) << error;
    unsigned adapters = 0, others = 0;
    for (const auto& port : config.ports) {
        if (port.kind == "adapter") {
            ++adapters;
            EXPECT_NE(port.interrupt, 0u) << port.number;
            EXPECT_FALSE(port.model.empty()) << port.number;
        } else {
            ++others;
        }
    }
    EXPECT_GE(adapters, 10u);  // every model code, two-port boards among them
    EXPECT_EQ(others, 2u);     // another driver's port and a port whose Interrupt is 0
    EXPECT_EQ(config.ports.front().kind, "none");
    EXPECT_EQ(config.ports.front().number, 0u);
}

TEST_F(SimulatorInstall, RemovingTheProviderRestoresTheBuiltInSet) {
    SetDefaultConfigProvider(nullptr);
    hxm::test::TempDir dir;
    DriverConfig config;
    std::string error;
    ASSERT_TRUE(LoadStateConfig(dir.path() / "state", std::nullopt, config, error)) << error;
    EXPECT_EQ(ConfigToJson(config), ConfigToJson(DefaultConfig()));
}

}  // namespace
}  // namespace hxsim
