// HXUpdateiSCSIFWv2 on the simulated adapters of each later-series family:
// the progress codes in their order, the regions written in the family's
// order and nothing else, every region read back equal, the adapter running
// the new firmware after a reset, its VPD telling the new package version
// while keeping its identity, and the adapter's boot settings kept. Then the
// refusals that must leave flash untouched, and a power loss at every region
// write in turn.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "firmware/flash_layout.h"
#include "flashupdate/update_fixture.h"

namespace hxm::flashtest {
namespace {

constexpr char kSettings[] = "CUSTOM-SETTINGS!";

// The region whose boot settings the update carries over on each family.
std::uint8_t SettingsRegion(const Family& f) { return std::string(f.family) == "harrier" ? 0x07 : 0xA2; }

class FamilyUpdate : public testing::TestWithParam<Family> {};

TEST_P(FamilyUpdate, WritesEveryRegionInOrderVerifiesAndKeepsTheAdaptersData) {
    const Family& fam = GetParam();
    UpdatePort port(fam.board);
    ASSERT_EQ(port.problem(), "");
    // The adapter's own boot settings, different from any file's.
    const std::uint8_t settingsCode = SettingsRegion(fam);
    auto before = port.Flash();
    auto settingsRegion = UpdatePort::Region(before, settingsCode);
    ASSERT_GT(settingsRegion.size(), 0x220u);
    std::memcpy(settingsRegion.data() + 0x210, kSettings, 16);
    ASSERT_EQ(vnutil_setFlashRegion(port.handle(), settingsCode, static_cast<HX_UINT32>(settingsRegion.size()), 0,
                                    false, settingsRegion.data()),
              0u);
    before = port.Flash();
    const auto file = port.WriteFile({{"family", fam.family}, {"imageVersion", "4.2.7"}, {"firmwareVersion", "6.1.3"}});
    port.sim().ClearJournal();
    ProgressSeen().clear();
    const std::uint64_t slept = hxm_osd_virtual_slept_ms();

    ASSERT_EQ(HXUpdateiSCSIFWv2(port.handle(), file.c_str(), HX_UPDATE_FIRMWARE, RecordProgress), 0u);

    EXPECT_EQ(ProgressSeen(), fam.progress);
    EXPECT_EQ(port.RegionsWritten(), fam.regions) << "the family's order, VPD last, nothing else";
    // 2 s after each region, 1 s after the loop (and 1 s after the VPD on the 0x6E42 family).
    const auto codeWrites = std::count_if(fam.regions.begin(), fam.regions.end(),
                                          [](auto c) { return c != 0x81 && c != 0x14 && c != 0x16; });
    const std::uint64_t pauses = 2000 * static_cast<std::uint64_t>(codeWrites) + 1000 +
                                 (std::string(fam.family) == "osprey" ? 1000 : 0);
    EXPECT_EQ(hxm_osd_virtual_slept_ms() - slept, pauses);
    HX_FLASH_UPDATE_RESULT result{};
    ASSERT_EQ(HXGetFlashUpdateResult(port.handle(), &result), 0u);
    EXPECT_EQ(result.Status, 0u);
    EXPECT_EQ(result.FailedRegion, 0u);
    EXPECT_EQ(result.MismatchRegion, 0u);

    const auto after = port.Flash();
    // Regions the update does not write are as they were: board configuration,
    // iSCSI parameters, target entries, CHAP.
    for (std::uint8_t code : {0x71, 0x65, 0x6A, 0x63}) {
        EXPECT_EQ(UpdatePort::Region(after, code), UpdatePort::Region(before, code)) << "region " << int(code);
    }
    // The firmware region holds the file's firmware and the adapter runs it after a reset.
    const auto firmware = UpdatePort::Region(after, 0x97);
    EXPECT_EQ(LoadLe32(firmware.data(), 4), 6u | (1u << 8) | (3u << 16));
    // The boot settings came over from the adapter's copy.
    const auto settings = UpdatePort::Region(after, settingsCode);
    EXPECT_EQ(std::memcmp(settings.data() + 0x210, kSettings, 16), 0);
    // The VPD keeps the board's identity and tells the new package version.
    const auto vpdBefore = ParseVpdRegion(UpdatePort::Region(before, 0x81));
    const auto vpdAfter = ParseVpdRegion(UpdatePort::Region(after, 0x81));
    ASSERT_TRUE(vpdBefore && vpdAfter);
    EXPECT_EQ(hxsim::image::VpdValue(*vpdAfter, "SN"), hxsim::image::VpdValue(*vpdBefore, "SN"));
    EXPECT_EQ(hxsim::image::VpdValue(*vpdAfter, "PN"), hxsim::image::VpdValue(*vpdBefore, "PN"));
    EXPECT_EQ(hxsim::image::VpdValue(*vpdAfter, "VA"), "FFV04.02.07");
    EXPECT_TRUE(vpdAfter->checksumOk);
    // What the adapter holds now is what the file says.
    EXPECT_EQ(HXValidateCardFlashiSCSI(port.handle(), file.c_str()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyUpdate, testing::ValuesIn(Families()),
                         [](const auto& info) { return std::string(info.param.family); });

struct Refusal {
    const char* flaw;
    HX_UINT32 status;
};

class RefusedFile : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedFile, IsRefusedWithItsStatusAndNothingIsWritten) {
    UpdatePort port("vne6b42");
    ASSERT_EQ(port.problem(), "");
    const auto file = port.WriteFile({{"family", "harrier"}, {"flaw", GetParam().flaw}});
    const auto before = port.Flash();
    port.sim().ClearJournal();
    EXPECT_EQ(HXUpdateiSCSIFWv2(port.handle(), file.c_str(), HX_UPDATE_FIRMWARE, nullptr), GetParam().status);
    EXPECT_TRUE(port.RegionsWritten().empty());
    EXPECT_EQ(port.Flash(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Flaws, RefusedFile,
    testing::Values(Refusal{"wrong-signature", HX_STATUS_FU_ILT_SIGNATURE},
                    Refusal{"table-version", HX_STATUS_FU_ILT_INVALID},
                    Refusal{"component-checksum-off", HX_STATUS_FU_IMAGE_VALIDATION},
                    Refusal{"truncated", HX_STATUS_FU_INCORRECT_IMAGE},
                    Refusal{"table-past-end", HX_STATUS_FU_INCORRECT_IMAGE},
                    Refusal{"region-adapter-lacks", HX_STATUS_FU_REGION_NOT_FOUND},
                    Refusal{"wrong-family", HX_STATUS_FU_INCORRECT_IMAGE},
                    Refusal{"wrong-vendor", HX_STATUS_FU_INCORRECT_IMAGE},
                    Refusal{"zero-length-rom", HX_STATUS_FU_IMAGE_VALIDATION},
                    Refusal{"oversize-component", HX_STATUS_FU_INCORRECT_IMAGE},
                    Refusal{"no-firmware-for-revision", HX_STATUS_FU_WRONG_CHIP_VERSION}),
    [](const auto& info) {
        std::string name = info.param.flaw;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(FlashUpdate, AnAdvisoryTableChecksumDoesNotStopTheUpdate) {
    UpdatePort port("vne6b42");
    ASSERT_EQ(port.problem(), "");
    const auto file = port.WriteFile({{"family", "harrier"}, {"flaw", "table-checksum-off"}});
    EXPECT_EQ(HXUpdateiSCSIFWv2(port.handle(), file.c_str(), HX_UPDATE_FIRMWARE, nullptr), 0u);
}

// A power loss at each region write in turn: the update never reports
// success, the VPD and the board's identity survive, and the same update run
// again succeeds and leaves the adapter equal to the file.
TEST_P(FamilyUpdate, PowerLossAtEveryRegionWriteNeverSucceedsAndARerunDoes) {
    const Family& fam = GetParam();
    UpdatePort port(fam.board);
    ASSERT_EQ(port.problem(), "");
    const auto file = port.WriteFile({{"family", fam.family}, {"firmwareVersion", "6.4.0"}});
    const auto factory = port.Flash();
    const auto table = UpdatePort::Layout(factory);
    for (std::uint8_t code : fam.regions) {
        SCOPED_TRACE(testing::Message() << "power lost in region 0x" << std::hex << int(code));
        const auto* e = hxsim::image::FindRegion(table, code);
        ASSERT_NE(e, nullptr);
        hxsim::FaultRule rule;
        rule.action = "flash-power-loss";
        rule.uses = 1;
        rule.args = {{"after", 0x100}, {"addressFrom", e->start}, {"addressTo", e->end}};
        port.sim().AddFault(rule);
        const auto vpdBefore = ParseVpdRegion(UpdatePort::Region(port.Flash(), 0x81));
        EXPECT_NE(HXUpdateiSCSIFWv2(port.handle(), file.c_str(), HX_UPDATE_FIRMWARE, nullptr), 0u);
        port.sim().ClearFaults();
        HX_FLASH_UPDATE_RESULT result{};
        ASSERT_EQ(HXGetFlashUpdateResult(port.handle(), &result), 0u);
        EXPECT_EQ(result.FailedRegion, code);
        const auto now = port.Flash();
        const auto vpdNow = ParseVpdRegion(UpdatePort::Region(now, 0x81));
        ASSERT_TRUE(vpdBefore && vpdNow) << "the VPD is readable";
        EXPECT_EQ(hxsim::image::VpdValue(*vpdNow, "SN"), hxsim::image::VpdValue(*vpdBefore, "SN"));
        EXPECT_TRUE(vpdNow->checksumOk);
        EXPECT_EQ(UpdatePort::Region(now, 0x71), UpdatePort::Region(factory, 0x71)) << "board identity";
        ASSERT_EQ(HXUpdateiSCSIFWv2(port.handle(), file.c_str(), HX_UPDATE_FIRMWARE, nullptr), 0u) << "the rerun";
        EXPECT_EQ(HXValidateCardFlashiSCSI(port.handle(), file.c_str()), 0u);
    }
}

// An 0x6D42 adapter updated from a file, then one byte of its boot loader
// changed behind the library's back; a folder for the comparison files.
class ChangedLoader : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(port_.problem(), "");
        file_ = port_.WriteFile({{"family", "osprey"}});
        ASSERT_EQ(HXUpdateiSCSIFWv2(port_.handle(), file_.c_str(), HX_UPDATE_FIRMWARE, nullptr), 0u);
        loader_ = UpdatePort::Region(port_.Flash(), 0x72);
        ASSERT_GT(loader_.size(), 5u);
        loader_[5] ^= 0x40;
        ASSERT_EQ(vnutil_setFlashRegion(port_.handle(), 0x72, static_cast<HX_UINT32>(loader_.size()), 0, false,
                                        loader_.data()),
                  0u);
        folder_ = port_.sim().stateDir() / "compare";
        std::filesystem::create_directory(folder_);
    }
    void TearDown() override { HXSetFlashCompareFolder(nullptr); }

    UpdatePort port_{"vne6d42"};
    std::string file_;
    std::vector<std::uint8_t> loader_;
    std::filesystem::path folder_;
};

TEST_F(ChangedLoader, ComparisonNamesTheRegionThatDiffersAndLeavesFilesOnlyWhereAsked) {
    ASSERT_EQ(HXSetFlashCompareFolder(folder_.c_str()), 0u);
    EXPECT_EQ(HXValidateCardFlashiSCSI(port_.handle(), file_.c_str()), HX_STATUS_FU_COMPARE_FAILED);
    HX_FLASH_UPDATE_RESULT result{};
    ASSERT_EQ(HXGetFlashUpdateResult(port_.handle(), &result), 0u);
    EXPECT_EQ(result.MismatchRegion, 0x72u);
    EXPECT_TRUE(std::filesystem::exists(folder_ / "netHXMAPI.romregion.72"));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "netHXMAPI.mbiregion.72"));
    EXPECT_EQ(std::filesystem::status(folder_ / "netHXMAPI.romregion.72").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A second comparison makes new files beside them, never replacing one.
    EXPECT_EQ(HXValidateCardFlashiSCSI(port_.handle(), file_.c_str()), HX_STATUS_FU_COMPARE_FAILED);
    EXPECT_TRUE(std::filesystem::exists(folder_ / "netHXMAPI.romregion.72.1"));
}

// The comparison files hold region contents (the CHAP region's among them):
// owner-only whatever the process's umask, and a name taken by a link makes
// the library pick the next name, never write through it.
TEST_F(ChangedLoader, ComparisonFilesAreOwnerOnlyAndNeverWrittenThroughALink) {
    const auto victim = port_.sim().stateDir() / "victim.txt";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, folder_ / "netHXMAPI.romregion.72");
    ASSERT_EQ(HXSetFlashCompareFolder(folder_.c_str()), 0u);
    const mode_t umaskWas = ::umask(0);
    const HX_UINT32 rc = HXValidateCardFlashiSCSI(port_.handle(), file_.c_str());
    ::umask(umaskWas);
    EXPECT_EQ(rc, HX_STATUS_FU_COMPARE_FAILED);

    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "keep");
    const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    for (const char* name : {"netHXMAPI.romregion.72.1", "netHXMAPI.mbiregion.72"}) {
        const auto path = folder_ / name;
        ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << name;
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, ownerOnly) << name;
        EXPECT_EQ(std::filesystem::file_size(path), loader_.size()) << name;
    }
    EXPECT_EQ(UpdatePort::Region(port_.Flash(), 0x72), loader_) << "the region is only read";
}

// A call refused before it reached the flash has a result of its own: its
// status, and none of the regions an earlier comparison named.
TEST(FlashUpdate, ARefusedCallNeverShowsTheResultOfAnEarlierOne) {
    UpdatePort port("vne6b42");
    ASSERT_EQ(port.problem(), "");
    const auto file = port.WriteFile({{"family", "harrier"}, {"imageVersion", "4.2.7"}});
    ASSERT_EQ(HXValidateCardFlashiSCSI(port.handle(), file.c_str()), HX_STATUS_FU_COMPARE_FAILED);
    HX_FLASH_UPDATE_RESULT result{};
    ASSERT_EQ(HXGetFlashUpdateResult(port.handle(), &result), 0u);
    ASSERT_NE(result.MismatchRegion, 0u);

    HX_API_FEATURES features{};
    HXIGetAPIFeatures(&features);
    const HX_UINT32 mask2 = features.featureMask2;
    features.featureMask2 = mask2 & ~0x02u;  // 0x6B42 updates off
    HXISetAPIFeatures(&features);
    EXPECT_EQ(HXUpdateiSCSIFWv2(port.handle(), file.c_str(), HX_UPDATE_FIRMWARE, nullptr), HX_STATUS_MODEL_NOT_SUPPORTED);
    features.featureMask2 = mask2;
    HXISetAPIFeatures(&features);
    ASSERT_EQ(HXGetFlashUpdateResult(port.handle(), &result), 0u);
    EXPECT_EQ(result.Status, HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_EQ(result.MismatchRegion, 0u);
    EXPECT_EQ(result.RegionsWritten, 0u);

    // A file that cannot be read, for the update and for the comparison.
    const std::string missing = (port.sim().stateDir() / "none.bin").string();
    for (int compare = 0; compare < 2; ++compare) {
        ASSERT_EQ(HXValidateCardFlashiSCSI(port.handle(), file.c_str()), HX_STATUS_FU_COMPARE_FAILED);
        const HX_UINT32 rc = compare ? HXValidateCardFlashiSCSI(port.handle(), missing.c_str())
                                     : HXUpdateiSCSIFWv2(port.handle(), missing.c_str(), HX_UPDATE_FIRMWARE, nullptr);
        EXPECT_NE(rc, 0u);
        ASSERT_EQ(HXGetFlashUpdateResult(port.handle(), &result), 0u);
        EXPECT_EQ(result.Status, rc) << compare;
        EXPECT_EQ(result.MismatchRegion, 0u) << compare;
    }
}

TEST(FlashUpdate, ProgressTexts) {
    char text[64];
    ASSERT_EQ(HXGetFlashUpdateMessage(1, sizeof text, text), 0u);
    EXPECT_STREQ(text, "Validating Flash Image File...");
    ASSERT_EQ(HXGetFlashUpdateMessage(17, sizeof text, text), 0u);
    EXPECT_STREQ(text, "Updating Adapter Reset Sequence...");
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(HXGetFlashUpdateMessage(18, sizeof text, text), 0u);
    EXPECT_STREQ(text, "");
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(HXGetFlashUpdateMessage(10, 5, text), 0u);
    EXPECT_EQ(std::string(text, 6), "Adaptx") << "a text that fills the capacity has no terminator";
    EXPECT_EQ(HXGetFlashUpdateMessage(10, 5, nullptr), 0u);
}

}  // namespace
}  // namespace hxm::flashtest
