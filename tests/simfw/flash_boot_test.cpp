// A later-series adapter starts from what its flash holds: after a reset it
// runs the firmware version written into its firmware region, and a firmware
// or boot loader region that a power loss cut short keeps it down (only the
// chip, driver and portal queries, raw flash and the reset answer) until whole
// images are written.
#include "sim/firmware/boot_image.h"
#include "sim/image/flash_components.h"
#include "sim/image/flash_image.h"
#include "simfw/simfw_support.h"

namespace hxsim::fw::test {
namespace {

constexpr std::uint32_t kRaw = 0x8E000000;

class FlashBoot : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        adapter_ = MakeAdapterFor(GetParam(), dir_.path(), 0, 0, &faults_);
        ASSERT_TRUE(adapter_);
        auto table = image::DecodeLayoutTable(
            std::span<const std::uint8_t>(adapter_->flash().bytes()).subspan(image::kLayoutTableAddress));
        ASSERT_TRUE(table);
        firmware_ = *image::FindRegion(*table, image::region::kFirmware);
    }
    // Writes a region as the library does: 32 KB chunks, a start on the
    // first chunk of each sector and a commit on its last.
    std::uint32_t WriteRegion(std::uint32_t start, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t done = 0, chunk = 0; done < bytes.size(); ++chunk) {
            const std::size_t n = std::min<std::size_t>(bytes.size() - done, 0x8000);
            std::uint32_t options = chunk % 2 == 0 ? kFlashOptionStart : 0;
            if (chunk % 2 == 1 || done + n == bytes.size()) options |= kFlashOptionCommit;
            std::vector<std::uint8_t> data(bytes.begin() + done, bytes.begin() + done + n);
            const auto reply = Passthru(*adapter_, true,
                                        Record(Form::Form64, kRaw | static_cast<std::uint32_t>(start + done),
                                               static_cast<std::uint32_t>(n), options, data));
            if (reply.status != 0) return reply.status;
            done += n;
        }
        return 0;
    }
    Reply Portal() { return Send(*adapter_, EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_PORTAL, {}, 692); }
    Reply Reset() { return Send(*adapter_, INT_CC_HBA_RESET, 0, {}, 0); }

    hxm::test::TempDir dir_{"hxm_simfw_boot"};
    FaultInjector faults_;
    std::unique_ptr<Adapter> adapter_;
    image::LayoutEntry firmware_;
};

TEST_P(FlashBoot, AResetRunsTheFirmwareWrittenToFlash) {
    EXPECT_TRUE(adapter_->boot().booted);
    const auto next = image::BuildFirmwareComponent({6, 1, 7}, 0x10000, 0x10000, 9);
    std::vector<std::uint8_t> region(firmware_.size, 0xFF);
    std::copy(next.begin(), next.end(), region.begin());
    ASSERT_EQ(WriteRegion(firmware_.start, region), 0u);
    EXPECT_EQ(Text(Portal().data, 416, 128), adapter_->config().firmwareVersionText) << "the old firmware runs on";
    EXPECT_NE(adapter_->config().firmwareVersionText, "6.01.07.00");
    ASSERT_EQ(Reset().status, 0u);
    EXPECT_EQ(Text(Portal().data, 416, 128), "6.01.07.00");
    // The firmware detail record tells the same version.
    const auto detail = ReplyData(Passthru(*adapter_, false, Record(Form::Form64, 0x81000000, 8)), Form::Form64, 8);
    ASSERT_EQ(detail.size(), 8u);
    EXPECT_EQ(hxm::LoadLe16(detail.data(), 0), 6);
    EXPECT_EQ(hxm::LoadLe16(detail.data(), 2), 1);
    EXPECT_EQ(hxm::LoadLe16(detail.data(), 4), 7);
}

TEST_P(FlashBoot, AFirmwareRegionCutShortKeepsTheAdapterDownUntilRewritten) {
    const std::vector<std::uint8_t> whole = [&] {
        std::vector<std::uint8_t> r(firmware_.size, 0xFF);
        const auto c = image::BuildFirmwareComponent({6, 2, 0}, 0x20000, 0x20000, 3);
        std::copy(c.begin(), c.end(), r.begin());
        return r;
    }();
    FaultRule rule;
    rule.action = kActionFlashPowerLoss;
    rule.args = {{"after", 0x4000}, {"addressFrom", firmware_.start + 0x10000}, {"addressTo", firmware_.end}};
    faults_.Add(rule);
    EXPECT_NE(WriteRegion(firmware_.start, whole), 0u);
    ASSERT_EQ(Reset().status, 0u);
    EXPECT_FALSE(adapter_->boot().booted);
    const auto down = Send(*adapter_, EXT_CC_GET_AEN, 0, std::vector<std::uint8_t>(8192, 0), 8192);
    EXPECT_EQ(down.status, drv::kError);
    EXPECT_EQ(down.driverErrorCode, kErrorFirmwareDown);
    EXPECT_EQ(Send(*adapter_, EXT_CC_QUERY, EXT_SC_QUERY_CHIP, {}, 80).status, 0u) << "the chip still answers";
    // The portal record still tells the card by its MAC address, so that it
    // can be opened to be rewritten; no firmware runs to give a version.
    const auto portal = Portal();
    ASSERT_EQ(portal.status, 0u);
    EXPECT_EQ(Text(portal.data, 416, 128), "");
    EXPECT_TRUE(std::equal(portal.data.begin() + 20, portal.data.begin() + 26, adapter_->config().Mac().begin()));
    EXPECT_NE(adapter_->Describe().value("down", ""), "") << "the simulator says why it stays down";
    // A restart of the machine changes nothing: flash is what it is.
    adapter_ = MakeAdapterFor(GetParam(), dir_.path(), 0, 0, &faults_);
    EXPECT_FALSE(adapter_->boot().booted);
    ASSERT_EQ(WriteRegion(firmware_.start, whole), 0u) << "raw flash still takes a whole image";
    ASSERT_EQ(Reset().status, 0u);
    EXPECT_TRUE(adapter_->boot().booted);
    EXPECT_EQ(Text(Portal().data, 416, 128), "6.02.00.00");
}

INSTANTIATE_TEST_SUITE_P(Families, FlashBoot, testing::Values("vne6b42", "vne6c42", "vne6d42"));

}  // namespace
}  // namespace hxsim::fw::test
