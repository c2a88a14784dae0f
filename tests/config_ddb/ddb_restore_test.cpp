// Restoring factory defaults with the "flash target entries" bit: the saved
// targets are gone from where each series keeps them (the data area on the
// first series, this port's half of the target-entry region on later ones),
// the other port's half and the running table are left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ddb_fixture.h"
#include "firmware/data_passthru.h"

namespace hxm::ddbtest {
namespace {

constexpr HX_UINT32 kTid = 3;
constexpr HX_UINT32 kRestoreIfcb = 0x02;
constexpr HX_UINT32 kRestoreTargets = 0x04;

struct RestoreCase {
    const char* name;
    HX_UINT32 model;
    std::uint16_t boardPort;
    bool v2;  // HXRestoreDefaultsV2 (firmware with ACBs), else HXRestoreDefaults
    HX_UINT32 blockMask;
};

class DdbRestore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(DdbRestore, SavedTargetsGoWhereTheyLive) {
    const RestoreCase& c = GetParam();
    DdbPort port({c.model, nullptr, c.boardPort});
    const bool later = vnutil_IsGen2OrLater(c.model) != 0;
    const bool clears = (c.blockMask & kRestoreTargets) != 0;

    DDB_ENTRY saved = Target("iqn.saved");
    ASSERT_EQ(HXSetDDBEntry(kHandle, &saved, kTid), 0u);
    DDB_ENTRY running = Target("iqn.running", 77);
    running.SetDDBRAMOnlyFlag = 1;
    ASSERT_EQ(HXSetDDBEntry(kHandle, &running, kTid), 0u);
    DDB_ENTRY initial{};
    ASSERT_EQ(HXGetInitialDDBEntry(kHandle, &initial, kTid, 0), 0u);
    ASSERT_EQ(Name(initial), "iqn.saved");

    // The other port's entry of the same target ID, in the other half.
    std::uint32_t neighbour = 0;
    std::vector<std::uint8_t> pattern(512);
    if (later) {
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 1);
        neighbour = port.TargetRegionStart() + (1u - c.boardPort) * 512u * 512u + kTid * 512u;
        ASSERT_EQ(SetDataPassthru(kHandle, HX_DATA_RAW_FLASH | neighbour, 512, 3, 0, pattern.data()), 0u);
    }

    port.ClearJournal();
    if (c.v2) {
        ASSERT_EQ(HXRestoreDefaultsV2(kHandle, c.blockMask, 0, 0), 0u);
    } else {
        port.device().acbNotSupported = HX_STATUS_MODEL_NOT_SUPPORTED;
        ASSERT_EQ(HXRestoreDefaults(kHandle, c.blockMask, 0), 0u);
    }
    std::vector<std::uint32_t> masks;
    for (const auto& s : port.Requests())
        if (s.command == INT_CC_RESTORE_FACTORY_DEFAULTS) {
            ASSERT_EQ(s.data.size(), 32u);
            masks.push_back(LoadLe32(s.data.data(), 0));
            EXPECT_EQ(s.status, 0u);
        }
    // Later series get one block per region bit, the first series the mask whole.
    std::vector<std::uint32_t> want;
    if (later) {
        for (std::uint32_t bit : {0x02u, 0x04u, 0x20u, 0x40u})
            if ((c.blockMask & bit) != 0) want.push_back(bit);
    } else {
        want.push_back(c.blockMask);
    }
    EXPECT_EQ(masks, want);

    ASSERT_EQ(HXGetInitialDDBEntry(kHandle, &initial, kTid, 0), 0u);
    EXPECT_EQ(Name(initial), clears ? "iqn.running" : "iqn.saved") << "what the next start would load";
    DDB_ENTRY ram{};
    ASSERT_EQ(HXGetDDBEntry(kHandle, &ram, kTid), 0u);
    EXPECT_EQ(Name(ram), "iqn.running") << "the running table waits for the next start";
    EXPECT_EQ(+ram.State, 4u);
    if (later) {
        const auto entry = port.FlashEntry(kTid);
        ASSERT_EQ(entry.size(), 512u);
        if (clears) {
            EXPECT_EQ(entry, std::vector<std::uint8_t>(512, 0xFF)) << "erased flash";
        } else {
            EXPECT_EQ(LoadLe16(entry.data(), 0x1FC), 0x9034);
        }
        const auto flash = port.FlashFile();
        ASSERT_GE(flash.size(), neighbour + 512u);
        EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), flash.begin() + neighbour)) << "the other port's half";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Series, DdbRestore,
    ::testing::Values(RestoreCase{"gen1NoAcb", HX_MODEL_6110, 0, false, kRestoreTargets},
                      RestoreCase{"gen1Acb", HX_MODEL_6132, 0, true, kRestoreTargets | kRestoreIfcb},
                      RestoreCase{"gen2", HX_MODEL_6B42, 0, true, kRestoreTargets},
                      RestoreCase{"gen2SecondPort", HX_MODEL_6B42, 1, true, kRestoreTargets | kRestoreIfcb},
                      RestoreCase{"gen2IfcbOnly", HX_MODEL_6B42, 0, true, kRestoreIfcb},
                      RestoreCase{"gen3SecondPort", HX_MODEL_6C42, 1, true, kRestoreTargets}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hxm::ddbtest
