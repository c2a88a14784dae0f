// The library in front of the simulated adapters: every board of the default
// set is counted, opens, and is detected as the model the catalogue promises,
// with the identity its firmware reports; the probe reached each adapter in
// the legacy layout.
#include <cstring>
#include <map>

#include "hxm/hxm.h"
#include "hxm/hxm_model.h"
#include "hxm/hxm_open.h"
#include "sim/firmware/adapter_kind.h"
#include "simfw/simfw_support.h"

namespace hxsim::fw::test {
namespace {

nlohmann::json DefaultSetConfig() {
    nlohmann::json ports = nlohmann::json::array();
    for (const auto& port : DefaultAdapterPorts()) ports.push_back(port.settings);
    return {{"ports", ports}};
}

class LibraryOpen : public testing::Test {
protected:
    static void SetUpTestSuite() { RegisterAdapterKind(); }
    void SetUp() override {
        sim_ = std::make_unique<hxm::test::InProcessSim>(DefaultSetConfig());
        ASSERT_TRUE(sim_->ok()) << sim_->error();
        HX_API_FEATURES features{};
        ASSERT_EQ(HXIGetAPIFeatures(&features), 0u);
        features.featureMask2 |= 0x01;  // the 0x6E42 board opens only with it
        ASSERT_EQ(HXISetAPIFeatures(&features), 0u);
    }
    std::unique_ptr<hxm::test::InProcessSim> sim_;
};

TEST_F(LibraryOpen, EveryDefaultBoardIsCountedOpensAndIsDetected) {
    const auto ports = DefaultAdapterPorts();
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetHBACount(0, &count), 0u);
    EXPECT_EQ(count, ports.size());
    for (std::uint32_t instance = 0; instance < ports.size(); ++instance) {
        SCOPED_TRACE(ports[instance].model);
        HX_UINT32 handle = 0;
        ASSERT_EQ(HXOpenDeviceiSCSI(instance, &handle), 0u);
        HX_UINT32 model = 0;
        EXPECT_EQ(HXGetHBAModel(handle, &model), 0u);
        EXPECT_EQ(model, FindModel(ports[instance].model)->modelCode);
        HX_CHIP_PROPERTY chip;
        std::memset(&chip, 0, sizeof chip);
        ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(handle, &chip), 0u);
        const auto config = *MakeModel(ports[instance].model);
        EXPECT_EQ(chip.DeviceID, config.board.deviceId);
        EXPECT_STRNE(reinterpret_cast<const char*>(chip.BoardType), "N/A");
        EXPECT_EQ(HXCloseDeviceiSCSI(handle), 0u);
    }
    // Every probe went to its port as a 16400-byte record, command 0x69 at 12.
    std::map<std::uint32_t, int> probes;
    for (const auto& e : sim_->Journal()) {
        if (e.command != INT_CC_SET_DATA || e.reqLen != kLegacyRecordSize || e.request.size() < 140 + 16) continue;
        if (hxm::LoadLe32(e.request.data(), 140 + 8) == 0x83000000 && e.request[140 + 12] == 0x69) ++probes[e.port];
    }
    for (const auto& port : ports) EXPECT_GT(probes[port.number], 0) << port.model;
}

}  // namespace
}  // namespace hxsim::fw::test
