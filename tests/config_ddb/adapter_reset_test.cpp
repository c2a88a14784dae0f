// An adapter reset (INT_CC_HBA_RESET through the transport): the firmware
// starts over from flash. The running IFCB is the flash copy again, the
// target table holds the saved targets and nothing else, a session that
// resisted is gone, and a mailbox reply left from before cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ddb_fixture.h"
#include "firmware/data_passthru.h"
#include "osdep/osd.h"
#include "transport/transport.h"

namespace hxm::ddbtest {
namespace {

constexpr HX_UINT32 kSaved = 2;    // saved in flash, then changed in RAM only
constexpr HX_UINT32 kRamOnly = 5;  // never saved
constexpr std::size_t kIfcb = 768;

struct ResetCase {
    const char* name;
    HX_UINT32 model;
    std::uint16_t boardPort;
};

class AdapterReset : public ::testing::TestWithParam<ResetCase> {};

std::vector<std::uint8_t> Ifcb(HX_UINT32 type) {
    std::vector<std::uint8_t> block(kIfcb);
    EXPECT_EQ(GetDataPassthru(kHandle, type, kIfcb, 0, 0, block.data()), 0u);
    return block;
}

HX_UINT32 Logout(HX_UINT32 tid) {
    LOGOUT_REQ r{};
    r.TID = static_cast<HX_UINT16>(tid);
    r.RetryCount = -1;  // one request, no waiting
    return HXSendiSCSILogout(kHandle, &r);
}

DDB_ENTRY Ram(HX_UINT32 tid) {
    DDB_ENTRY e{};
    EXPECT_EQ(HXGetDDBEntry(kHandle, &e, tid), 0u);
    return e;
}

TEST_P(AdapterReset, RunningStateComesBackFromFlash) {
    const ResetCase& c = GetParam();
    DdbPort port({c.model, nullptr, c.boardPort});

    DDB_ENTRY saved = Target("iqn.saved", 20);
    ASSERT_EQ(HXSetDDBEntry(kHandle, &saved, kSaved), 0u);
    DDB_ENTRY changed = Target("iqn.changed", 21);
    changed.SetDDBRAMOnlyFlag = 1;
    ASSERT_EQ(HXSetDDBEntry(kHandle, &changed, kSaved), 0u);
    DDB_ENTRY extra = Target("iqn.ram-only", 22);
    extra.SetDDBRAMOnlyFlag = 1;
    ASSERT_EQ(HXSetDDBEntry(kHandle, &extra, kRamOnly), 0u);
    // A session that ignores every logout.
    port.AddFault(DdbPort::DeviceRule("session-hold", {{"tid", kSaved}, {"releases", -1}}));
    ASSERT_EQ(Logout(kSaved), 0u);
    ASSERT_EQ(+Ram(kSaved).State, 4u) << "the session resists";

    auto running = Ifcb(HX_DATA_INITFW_RAM);
    const auto flash = Ifcb(HX_DATA_INITFW_FLASH);
    running[0x050] ^= 0x5A;  // the running IPv4 address
    running[0x100] ^= 0x01;  // and iSCSI name
    ASSERT_EQ(SetDataPassthru(kHandle, HX_DATA_INITFW_RAM, kIfcb, 2, 0, running.data()), 0u);
    ASSERT_NE(Ifcb(HX_DATA_INITFW_RAM), flash);

    std::vector<std::uint8_t> mailbox(64);
    ASSERT_EQ(GetDataPassthru(kHandle, HX_DATA_MAILBOX, 64, 0, 0, mailbox.data()), 0u) << "a reply is waiting";

    port.ClearJournal();
    std::uint8_t option[8] = {};
    HX_UINT32 returned = 0xFFFF;
    ASSERT_EQ(OSD_Ioctl(kHandle, INT_CC_HBA_RESET, 0, option, sizeof option, nullptr, 0, &returned, 0, 0), 0u);
    EXPECT_EQ(returned, 0u);
    const auto sent = port.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, INT_CC_HBA_RESET);
    EXPECT_EQ(sent[0].status, 0u);
    EXPECT_TRUE(sent[0].reply.empty());

    EXPECT_NE(GetDataPassthru(kHandle, HX_DATA_MAILBOX, 64, 0, 0, mailbox.data()), 0u) << "the reply is forgotten";
    EXPECT_EQ(Ifcb(HX_DATA_INITFW_RAM), flash);

    const DDB_ENTRY reloaded = Ram(kSaved);
    EXPECT_EQ(Name(reloaded), "iqn.saved");
    EXPECT_EQ(reloaded.TargetAddr.IPAddress[3], 20);
    EXPECT_EQ(+reloaded.State, 4u) << "logged in again as at start";
    EXPECT_EQ(+reloaded.FlashDDBIndex, kSaved) << "names its flash copy";
    EXPECT_EQ(+Ram(kRamOnly).State, 0u) << "an entry never saved is gone";
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetDDBEntryNum(kHandle, &count), 0u);
    EXPECT_EQ(count, 1u);

    ASSERT_EQ(Logout(kSaved), 0u);
    EXPECT_EQ(+Ram(kSaved).State, 0u) << "the new session ends at the first logout";
}

INSTANTIATE_TEST_SUITE_P(Series, AdapterReset,
                         ::testing::Values(ResetCase{"gen1", HX_MODEL_6110, 0}, ResetCase{"gen1Acb", HX_MODEL_6132, 0},
                                           ResetCase{"gen2", HX_MODEL_6B42, 0},
                                           ResetCase{"gen2SecondPort", HX_MODEL_6B42, 1},
                                           ResetCase{"gen3", HX_MODEL_6C42, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reset answers without data whatever option it carries, also on an
// adapter that has not run a mailbox command yet.
TEST(AdapterResetRequest, AnyOptionAnswersStatusZero) {
    DdbPort port;
    for (HX_UINT32 value : {0u, 1u, 0xFFFFFFFFu}) {
        std::uint8_t option[8] = {};
        StoreLe32(option, 0, value);
        HX_UINT32 returned = 0xFFFF;
        EXPECT_EQ(OSD_Ioctl(kHandle, INT_CC_HBA_RESET, 0, option, sizeof option, nullptr, 0, &returned, 0, 0), 0u)
            << value;
        EXPECT_EQ(returned, 0u);
    }
    EXPECT_EQ(port.Count(INT_CC_HBA_RESET), 3u);
}

}  // namespace
}  // namespace hxm::ddbtest
