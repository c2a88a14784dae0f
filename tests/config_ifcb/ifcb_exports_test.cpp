// The initialize-firmware exports against simulated adapters: what is read,
// what is saved (and only when it changes), the bytes the API does not carry,
// the address check, the defaults.
#include <cstring>

#include <gtest/gtest.h>

#include "config_ifcb/ifcb_fixture.h"

namespace hxm::ifcbtest {
namespace {

using InitFwTest = BoardTest;

TEST_P(InitFwTest, SavingWhatWasReadWritesNothing) {
    ISCSI_INIT_FW fw = ReadFlash(h());
    sim().ClearJournal();
    EXPECT_EQ(HXSetInitFW(h(), &fw), 0u);
    // The save first reads flash, compares it with the translated record and stops when they
    // match. That read is the only passthru; a second entry would be a needless flash write.
    const auto sent = sim().Passthrus();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, static_cast<std::uint32_t>(INT_CC_GET_DATA));
    EXPECT_EQ(sent[0].typeOffset, HX_DATA_INITFW_FLASH);
    // The options word sits at a different offset in the legacy and the 64-bit request forms.
    // Passthrus picks the offset, so one check serves both kinds of model.
    EXPECT_EQ(sent[0].options, vnutil_IsGen2OrLater(sim().model()) ? 3u : 0u);
}

TEST_P(InitFwTest, ChangeReachesFlashOnlyWithUncarriedBytesKept) {
    const auto ramBefore = sim().RamIfcb();
    ISCSI_INIT_FW fw = ReadFlash(h());
    SetIpv4(fw.IPAddress, 10, 20, 30, 40);
    std::memset(fw.iSCSIName, 0, sizeof fw.iSCSIName);
    std::memset(fw.iSCSIName, 'q', 224);  // one more than the firmware keeps
    // 3261 is 0x0CBD. The block stores this field high byte first, so 0x0C is expected at 0x054
    // and 0xBD at 0x055, unlike the little-endian signature at 0x200.
    fw.Ifcb054 = 3261;
    sim().ClearJournal();
    ASSERT_EQ(HXSetInitFW(h(), &fw), 0u);

    const auto sets = sim().Sets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].typeOffset, HX_DATA_INITFW_FLASH);
    EXPECT_EQ(sets[0].options, 2u);
    ASSERT_EQ(sets[0].data.size(), kIfcbSize);

    const auto flash = sim().FlashIfcb();
    // The bytes sent and the bytes flash holds afterwards must be the same block, so the checks
    // below on flash also describe the request.
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.begin() + kIfcbSize), sets[0].data);
    const std::uint8_t ip[4] = {10, 20, 30, 40};
    EXPECT_EQ(std::memcmp(flash.data() + 0x050, ip, 4), 0);
    EXPECT_EQ(flash[0x054], 0x0C);
    EXPECT_EQ(flash[0x055], 0xBD);
    EXPECT_EQ(flash[0x100 + 222], 'q');
    // Of the 224 characters given, 223 are kept, at indexes 0 to 222, and the last byte of the
    // field becomes the terminator. Without it, strlen on the name read back would run past the
    // field.
    EXPECT_EQ(flash[0x100 + 223], 0);
    EXPECT_EQ(LoadLe32(flash.data(), 0x200), kIfcbExtSignatureValue);
    ExpectPassThroughBytesKept(flash);
    EXPECT_EQ(sim().RamIfcb(), ramBefore) << "the running block is not written";

    const ISCSI_INIT_FW back = ReadFlash(h());
    EXPECT_EQ(std::memcmp(back.IPAddress.IPAddress, ip, 4), 0);
    EXPECT_EQ(+back.Ifcb054, 3261);
    EXPECT_EQ(std::strlen(back.iSCSIName), 223u);

    // A reboot loads the saved block into the running one.
    sim().Restart();
    ASSERT_TRUE(sim().ok()) << sim().problem();
    ISCSI_INIT_FW running;
    std::memset(&running, 0, sizeof running);
    ASSERT_EQ(HXGetInitFW(h(), &running), 0u);
    EXPECT_EQ(std::memcmp(running.IPAddress.IPAddress, ip, 4), 0);
}

TEST_P(InitFwTest, RunningRecordTakesBootDhcpBitsFromFlash) {
    ISCSI_INIT_FW fw = ReadFlash(h());
    const std::uint16_t ramWord = LoadLe16(sim().RamIfcb().data(), 0x034);
    // Flash gets the running word with its boot DHCP bits replaced by 0x0A80, plus 0x0001, which
    // lies outside the mask. The merged read has to return 0x0A80 and leave all other bits as the
    // running block has them, so taking the whole word from flash would be wrong.
    fw.ParamSet.Param11 = static_cast<std::uint16_t>((ramWord & ~HX_IFCB034_BOOT_DHCP_BITS) | 0x0A80 | 0x0001);
    ASSERT_EQ(HXSetInitFW(h(), &fw), 0u);

    ISCSI_INIT_FW running;
    std::memset(&running, 0, sizeof running);
    ASSERT_EQ(HXGetInitFW(h(), &running), 0u);
    EXPECT_EQ(+running.ParamSet.Param11 & HX_IFCB034_BOOT_DHCP_BITS, 0x0A80) << "boot DHCP bits from flash";
    EXPECT_EQ(+running.ParamSet.Param11 & ~HX_IFCB034_BOOT_DHCP_BITS, ramWord & ~HX_IFCB034_BOOT_DHCP_BITS)
        << "the other bits from the running block";
}

TEST_P(InitFwTest, FailedFlashReadIsReportedNotTurnedIntoClearedBits) {
    ISCSI_INIT_FW running;
    std::memset(&running, 0, sizeof running);
    // Narrowing the fault to the flash data type lets the read of the running block succeed, and
    // only the later fetch of the boot DHCP bits fails.
    sim().Fail(INT_CC_GET_DATA, INT_SC_GET_FLASH, hxsim::drv::kError, HX_DATA_INITFW_FLASH);
    EXPECT_NE(HXGetInitFW(h(), &running), 0u);
    EXPECT_EQ(+running.IPAddress.Type, 0) << "the running block was still read";
    // The record started zeroed, so a non-zero first name byte shows that the running block had
    // been translated into it before the error was returned.
    EXPECT_NE(running.iSCSIName[0], 0);
}

TEST_P(InitFwTest, FlashReadFailureOnSaveReturnsOneAndWritesNothing) {
    ISCSI_INIT_FW fw = ReadFlash(h());
    sim().ClearJournal();
    // The fault is set after ReadFlash, which would otherwise use it up. Without the flash image
    // there is nothing to compare with or to take the uncarried bytes from, so the save must stop
    // before writing.
    sim().Fail(INT_CC_GET_DATA, INT_SC_GET_FLASH, hxsim::drv::kError, HX_DATA_INITFW_FLASH);
    EXPECT_EQ(HXSetInitFW(h(), &fw), 1u);
    EXPECT_TRUE(sim().Sets().empty());
}

TEST_P(InitFwTest, ZeroAddressIsRefusedUnlessAllowedThenSavedAsAllOnes) {
    for (std::uint16_t type : {HX_IPADDR_TYPE_IPV4, HX_IPADDR_TYPE_IPV6}) {
        // The number of address bytes that count: 4 for IPv4, 16 for any other type.
        const std::size_t n = type != 0 ? 16 : 4;
        ISCSI_INIT_FW fw = ReadFlash(h());
        // The second pass reads back the all-ones address saved by the first, so the address has
        // to be zeroed again each time.
        std::memset(fw.IPAddress.IPAddress, 0, 16);
        fw.IPAddress.Type = type;
        fw.ParamSet.Param13 &= static_cast<std::uint16_t>(~HX_IFCB206_SKIP_ADDRESS_CHECK);
        fw.ParamSet.Param0D &= static_cast<std::uint16_t>(~HX_IFCB032_ZERO_ADDRESS_ALLOWED);
        sim().ClearJournal();
        EXPECT_EQ(HXSetInitFW(h(), &fw), HX_STATUS_INVALID_INITFW);
        EXPECT_TRUE(sim().Journal().empty()) << "nothing is sent for a refused address";

        fw.ParamSet.Param0D |= HX_IFCB032_ZERO_ADDRESS_ALLOWED;
        ASSERT_EQ(HXSetInitFW(h(), &fw), 0u);
        // HXSetInitFW changes the caller's own record: the zero address becomes 0xFF in the first
        // 4 or 16 bytes, and any bytes beyond that length stay 0.
        for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(fw.IPAddress.IPAddress[i], i < n ? 0xFF : 0) << i;
        const auto flash = sim().FlashIfcb();
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(flash[0x050 + i], 0xFF);
    }
}

TEST_P(InitFwTest, SkipAddressCheckOnlyWhereTheModelHonoursIt) {
    ISCSI_INIT_FW fw = ReadFlash(h());
    std::memset(fw.IPAddress.IPAddress, 0, 16);
    // The zero-allowed bit is turned off so that only the skip bit can let the address through.
    // With it on, the call would succeed on every model and save all ones.
    fw.ParamSet.Param0D &= static_cast<std::uint16_t>(~HX_IFCB032_ZERO_ADDRESS_ALLOWED);
    fw.ParamSet.Param13 |= HX_IFCB206_SKIP_ADDRESS_CHECK;
    // Models outside this condition ignore the skip bit and refuse the address. Those that honour
    // it save the zeros as they are, without the change to all ones.
    const bool honoured = sim().model() == HX_MODEL_6132 || vnutil_IsGen2OrLater(sim().model());
    EXPECT_EQ(HXSetInitFW(h(), &fw), honoured ? 0u : HX_STATUS_INVALID_INITFW);
    if (honoured) {
        const auto flash = sim().FlashIfcb();
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(flash[0x050 + i], 0) << "saved as zero";
    }
}

TEST_P(InitFwTest, Ipv6PartIsCarriedOnlyByExtendedAdapters) {
    // Relies on the model codes being ordered, so that 6132 and the codes above it are the
    // extended adapters.
    const bool extended = sim().model() >= HX_MODEL_6132;
    ISCSI_INIT_FW fw = ReadFlash(h());
    EXPECT_EQ(fw.Ifcb210.Type == HX_IPADDR_TYPE_IPV6, extended);
    const auto before = sim().FlashIfcb();
    std::memset(fw.Ifcb230.IPAddress, 0x20, 16);
    fw.Ifcb226 = 0x7E;
    SetIpv4(fw.SubnetMask, 255, 255, 0, 0);  // a change every model saves
    ASSERT_EQ(HXSetInitFW(h(), &fw), 0u);
    const auto flash = sim().FlashIfcb();
    EXPECT_EQ(flash[0x230] == 0x20, extended);
    if (!extended) {
        // Where the IPv6 part is not carried, the caller's 0x20 bytes are dropped and all 16 bytes
        // keep what flash held before the save.
        EXPECT_EQ(std::memcmp(flash.data() + 0x230, before.data() + 0x230, 16), 0);
    }
    EXPECT_EQ(flash[0x226], 0x7E) << "written on every model";
    EXPECT_EQ(LoadLe32(flash.data(), 0x200), kIfcbExtSignatureValue);
    ExpectPassThroughBytesKept(flash);
}

TEST_P(InitFwTest, DefaultsMergeAndSave) {
    ISCSI_INIT_FW fw;
    // The fill marks every byte, so a field the defaults do not supply can be told from one they
    // set.
    std::memset(&fw, 0x3C, sizeof fw);
    ASSERT_EQ(HXGetFWDefaults(h(), &fw), 0u);
    EXPECT_EQ(+fw.Ifcb008, 1500);
    EXPECT_EQ(+fw.DefaultsAddress4.Type, 1);
    EXPECT_EQ(fw.Reserved05F[0], 0x3C) << "the rest of the record is the caller's";
    const auto defaults = sim().Sent(EXT_CC_GET_DATA, EXT_SC_GET_INIT_FW_DEFAULTS);
    // Counted before HXGetDefaultiSCSIName is called, because that export fetches the defaults
    // with a request of its own.
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults[0].reqLen, kIfcbDefaultsSize);
    EXPECT_EQ(defaults[0].respCapacity, kIfcbDefaultsSize);

    char name[HX_DEFAULT_NAME_SIZE];
    // With no zero in the fill, the string comparison below depends on the export to terminate the
    // name.
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(HXGetDefaultiSCSIName(h(), name), 0u);
    EXPECT_EQ(std::string(name), std::string(fw.iSCSIName));
    EXPECT_EQ(std::string(name).rfind("iqn.", 0), 0u);

    // Save the defaults over a changed configuration.
    ISCSI_INIT_FW changed = ReadFlash(h());
    SetIpv4(changed.IPAddress, 172, 16, 0, 9);
    ASSERT_EQ(HXSetInitFW(h(), &changed), 0u);
    // The defaults cover only part of the record, so the record passed in has to hold the current
    // configuration already; the fields they do not cover are saved from it.
    ISCSI_INIT_FW work = ReadFlash(h());
    ASSERT_EQ(HXSetFWDefaults(h(), &work), 0u);
    const ISCSI_INIT_FW saved = ReadFlash(h());
    EXPECT_EQ(std::memcmp(saved.IPAddress.IPAddress, fw.IPAddress.IPAddress, 4), 0);
    EXPECT_STREQ(saved.iSCSIName, fw.iSCSIName);
}

TEST_P(InitFwTest, DefaultsFailureIsReturnedAndLeavesTheRecord) {
    ISCSI_INIT_FW fw;
    std::memset(&fw, 0x3C, sizeof fw);
    // The empty argument leaves out the data type, and 2 lets the fault answer both calls below,
    // HXSetFWDefaults and then HXGetDefaultiSCSIName.
    sim().Fail(EXT_CC_GET_DATA, EXT_SC_GET_INIT_FW_DEFAULTS, hxsim::drv::kError, {}, 2);
    EXPECT_NE(HXSetFWDefaults(h(), &fw), 0u);
    // Both bytes of the 0x3C fill are still there, so nothing was merged before the failure. The
    // name buffer is treated differently: it is emptied even when the call fails.
    EXPECT_EQ(+fw.Ifcb008, 0x3C3C);
    EXPECT_TRUE(sim().Sets().empty());
    char name[HX_DEFAULT_NAME_SIZE];
    std::memset(name, 'x', sizeof name);
    EXPECT_NE(HXGetDefaultiSCSIName(h(), name), 0u);
    EXPECT_EQ(name[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Boards, InitFwTest, testing::Values(kVna6110, kVna6122, kVna6132, kVne6b42, kVne6c42),
                         BoardName);

// Bad arguments get a status, never a crash, and nothing is sent.
TEST(InitFwArguments, NullRecordsAndBadHandles) {
    SimAdapter sim(kVne6b42);
    ASSERT_TRUE(sim.ok()) << sim.problem();
    const HX_UINT32 h = sim.handle();
    sim.ClearJournal();
    EXPECT_EQ(HXGetInitFW(h, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetInitFWFlash(h, nullptr), HX_STATUS_INVALID_PARAMETER);
    // The two set exports answer a null record with a different status from the reading ones;
    // callers can tell the codes apart, so they are kept distinct.
    EXPECT_EQ(HXSetInitFW(h, nullptr), HX_STATUS_UNSUPPORTED_IOCTL);
    EXPECT_EQ(HXGetFWDefaults(h, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXSetFWDefaults(h, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetDefaultiSCSIName(h, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetACB(h, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXSetACB(h, nullptr, ACB_APPLY_RUNNING), HX_STATUS_UNSUPPORTED_IOCTL);
    EXPECT_EQ(HXGetACBNotSupported(h, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetIPState(h, 0, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXQueryDeviceCurrentIP(h, 0, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(sim.Journal().empty());

    ISCSI_INIT_FW fw{};
    ISCSI_ACB acb{};
    HX_UINT32 reason = 0;
    HX_UINT8 state[HX_IP_STATE_SIZE];
    char name[HX_DEFAULT_NAME_SIZE];
    // The simulator opened entry 7 only. The records passed here are all valid, so the handle is
    // the sole reason for refusal, and it is printed with a failure because the loop repeats the
    // same checks.
    for (HX_UINT32 bad : {0u, 3u, 128u, 129u, 130u, 5000u}) {
        EXPECT_EQ(HXGetInitFW(bad, &fw), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXSetInitFW(bad, &fw), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXGetDefaultiSCSIName(bad, name), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXGetACB(bad, &acb), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXSetACB(bad, &acb, 3), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXDisableACB(bad), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXGetACBNotSupported(bad, &reason), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXRestoreDefaultsV2(bad, 0x66, 0, 0), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXGetIPState(bad, 0, state), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXQueryDeviceCurrentIP(bad, 0, state), HX_STATUS_INVALID_HANDLE) << bad;
    }
    // Nothing was sent to the open adapter either, so a bad handle is not redirected to another
    // entry.
    EXPECT_TRUE(sim.Journal().empty());
}

}  // namespace
}  // namespace hxm::ifcbtest
