// Address control blocks, factory defaults and the address-state queries
// against simulated adapters.
#include <cstring>

#include <gtest/gtest.h>

#include "config_ifcb/ifcb_fixture.h"

namespace hxm::ifcbtest {
namespace {

// The record is zeroed first, so a field that HXGetACB leaves alone reads as 0 and not as leftover
// stack bytes. EXPECT_EQ does not end the test: after a failed read the record is still returned
// and the caller's own checks run on it.
ISCSI_ACB ReadAcb(HX_UINT32 h) {
    ISCSI_ACB acb;
    std::memset(&acb, 0, sizeof acb);
    EXPECT_EQ(HXGetACB(h, &acb), 0u);
    return acb;
}

// Compares the first four address bytes only; Type and the other bytes are ignored. The list must
// hold at least four values, because memcmp reads four from it.
bool SameIpv4(const ISCSIIPADDR& a, std::initializer_list<std::uint8_t> b) {
    return std::memcmp(a.IPAddress, std::data(b), 4) == 0;
}

// Adapters with address control blocks.
using AcbTest = BoardTest;

TEST_P(AcbTest, ReadShowsTheRunningBlockWithBootBitsFromFlash) {
    const ISCSI_ACB acb = ReadAcb(h());
    const auto ram = sim().RamIfcb();
    // The record is checked against the raw block, which has the address at 0x050 and the name at
    // 0x100, so a mistake in the translation cannot hide behind a second API read.
    EXPECT_EQ(std::memcmp(acb.IPAddress.IPAddress, ram.data() + 0x050, 4), 0);
    EXPECT_EQ(std::memcmp(acb.iSCSIName, ram.data() + 0x100, 224), 0);
    EXPECT_EQ(+acb.IPv4AddressState, HX_IP_STATE_VALID);
    // The journal was emptied once the adapter was open, after the support probe, and RamIfcb goes
    // through the data passthru. The one ACB read left to count is the one ReadAcb sent.
    const auto acbReads = sim().Sent(EXT_CC_GET_DATA, EXT_SC_GET_ACB);
    ASSERT_EQ(acbReads.size(), 1u);
    EXPECT_EQ(acbReads[0].reqLen, kIfcbSize);
    EXPECT_EQ(acbReads[0].respCapacity, kIfcbSize);

    // Boot DHCP bits saved to flash only show through the running read.
    ISCSI_INIT_FW fw = ReadFlash(h());
    // Param11 and the ACB's Ifcb034 are the same word, at 0x034 of the block. The boot DHCP bits
    // are cleared before 0x0300 is set, so no older boot bit can remain. HXSetInitFW writes flash
    // alone, so the next ReadAcb shows 0x0300 only if HXGetACB merges these bits from flash.
    fw.ParamSet.Param11 = static_cast<std::uint16_t>((fw.ParamSet.Param11 & ~HX_IFCB034_BOOT_DHCP_BITS) | 0x0300);
    ASSERT_EQ(HXSetInitFW(h(), &fw), 0u);
    EXPECT_EQ(+ReadAcb(h()).Ifcb034 & HX_IFCB034_BOOT_DHCP_BITS, 0x0300);
}

TEST_P(AcbTest, ApplyOnlyChangesTheRunningBlock) {
    // The flash image is taken before the call so that the whole block can be compared afterwards,
    // not just the address.
    const auto flashBefore = sim().FlashIfcb();
    ISCSI_ACB acb = ReadAcb(h());
    SetIpv4(acb.IPAddress, 10, 9, 8, 7);
    sim().ClearJournal();
    ASSERT_EQ(HXSetACB(h(), &acb, ACB_APPLY_RUNNING), 0u);
    const auto writes = sim().Sent(EXT_CC_SET_DATA, EXT_SC_SET_ACB);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].reqLen, kIfcbSize);
    EXPECT_TRUE(sim().Sets().empty()) << "flash not written";
    EXPECT_EQ(sim().FlashIfcb(), flashBefore);

    const auto ram = sim().RamIfcb();
    EXPECT_EQ(ram[0x050], 10);
    // The request replaces the whole block, including bytes the record has no field for. HXSetACB
    // has to send those back with their old values; zeros in their place would break the signature
    // or the pass-through ranges.
    EXPECT_EQ(LoadLe32(ram.data(), 0x200), kIfcbExtSignatureValue);
    ExpectPassThroughBytesKept(ram);
    EXPECT_TRUE(SameIpv4(ReadAcb(h()).IPAddress, {10, 9, 8, 7}));
}

TEST_P(AcbTest, SaveOnlyChangesFlash) {
    const auto ramBefore = sim().RamIfcb();
    ISCSI_ACB acb = ReadAcb(h());
    // The mask has to differ from the one in flash, since a save that changes nothing sends no
    // write.
    SetIpv4(acb.SubnetMask, 255, 255, 252, 0);
    sim().ClearJournal();
    ASSERT_EQ(HXSetACB(h(), &acb, ACB_SAVE_FLASH), 0u);
    // With the save flag alone the running block is neither written nor read: no ACB request goes
    // out in either direction, and the change travels by the flash passthru.
    EXPECT_TRUE(sim().Sent(EXT_CC_GET_DATA, EXT_SC_GET_ACB).empty());
    EXPECT_TRUE(sim().Sent(EXT_CC_SET_DATA, EXT_SC_SET_ACB).empty());
    const auto sets = sim().Sets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].typeOffset, HX_DATA_INITFW_FLASH);
    EXPECT_EQ(sets[0].options, 2u);
    EXPECT_EQ(sim().RamIfcb(), ramBefore);
    EXPECT_TRUE(SameIpv4(ReadFlash(h()).SubnetMask, {255, 255, 252, 0}));
}

// After an apply-only change the running block already holds it; a later
// call with both flags must still save it to flash.
TEST_P(AcbTest, BothFlagsSaveToFlashEvenWhenTheRunningBlockIsUnchanged) {
    ISCSI_ACB acb = ReadAcb(h());
    SetIpv4(acb.IPAddress, 10, 1, 1, 1);
    ASSERT_EQ(HXSetACB(h(), &acb, ACB_APPLY_RUNNING), 0u);
    sim().ClearJournal();
    ASSERT_EQ(HXSetACB(h(), &acb, ACB_APPLY_RUNNING | ACB_SAVE_FLASH), 0u);
    EXPECT_TRUE(sim().Sent(EXT_CC_SET_DATA, EXT_SC_SET_ACB).empty()) << "running block unchanged";
    ASSERT_EQ(sim().Sets().size(), 1u);
    EXPECT_TRUE(SameIpv4(ReadFlash(h()).IPAddress, {10, 1, 1, 1}));

    // Now both are equal: nothing at all is written.
    sim().ClearJournal();
    ASSERT_EQ(HXSetACB(h(), &acb, ACB_APPLY_RUNNING | ACB_SAVE_FLASH), 0u);
    EXPECT_TRUE(sim().Sent(EXT_CC_SET_DATA).empty());
    EXPECT_TRUE(sim().Sets().empty());
}

TEST_P(AcbTest, FailedRunningWriteSkipsTheFlashStep) {
    ISCSI_ACB acb = ReadAcb(h());
    // The address must change, or the running write would be skipped as unchanged and the fault
    // set below would never be met.
    SetIpv4(acb.IPAddress, 10, 2, 2, 2);
    sim().ClearJournal();
    sim().Fail(EXT_CC_SET_DATA, EXT_SC_SET_ACB, hxsim::drv::kBusy);
    EXPECT_NE(HXSetACB(h(), &acb, ACB_APPLY_RUNNING | ACB_SAVE_FLASH), 0u);
    // Passthrus lists reads as well as writes, so an empty list means that flash was not even read
    // after the running write failed. Flash therefore never gets ahead of a running block that
    // refused the change.
    EXPECT_TRUE(sim().Passthrus().empty());
}

TEST_P(AcbTest, InvalidAddressSendsNothing) {
    ISCSI_ACB acb = ReadAcb(h());
    // All 16 bytes are zeroed, so the address counts as zero whatever its Type. Both bits below
    // must be off as well, because either one can let a zero address through.
    std::memset(acb.IPAddress.IPAddress, 0, 16);
    acb.Ifcb032 &= static_cast<std::uint16_t>(~HX_IFCB032_ZERO_ADDRESS_ALLOWED);
    acb.Ifcb206 &= static_cast<std::uint16_t>(~HX_IFCB206_SKIP_ADDRESS_CHECK);
    sim().ClearJournal();
    EXPECT_EQ(HXSetACB(h(), &acb, ACB_APPLY_RUNNING | ACB_SAVE_FLASH), HX_STATUS_INVALID_INITFW);
    // The whole journal is checked, not just the writes: the address is refused before any
    // request, even a read, goes out.
    EXPECT_TRUE(sim().Journal().empty());
}

TEST_P(AcbTest, FlashReadFailureOnSaveReturnsOne) {
    ISCSI_ACB acb = ReadAcb(h());
    SetIpv4(acb.IPAddress, 10, 3, 3, 3);
    // The fault is used up by one matching request, so it is set after ReadAcb, which itself looks
    // in flash for the boot DHCP bits. The save then reports the plain value 1, not a status
    // derived from the driver's error.
    sim().Fail(INT_CC_GET_DATA, INT_SC_GET_FLASH, hxsim::drv::kError, HX_DATA_INITFW_FLASH);
    EXPECT_EQ(HXSetACB(h(), &acb, ACB_SAVE_FLASH), 1u);
}

TEST_P(AcbTest, SupportProbeAndItsFailure) {
    // The start value shows that the probe writes its result even when that result is 0.
    HX_UINT32 reason = 0xDEAD;
    EXPECT_EQ(HXGetACBNotSupported(h(), &reason), 0u);
    EXPECT_EQ(reason, 0u);
    sim().Fail(EXT_CC_GET_DATA, EXT_SC_GET_ACB, hxsim::drv::kInvalidSubCode);
    // A driver that rejects the sub-code is an answer, not a failure of the call: the return value
    // stays 0 and the reason tells the caller that ACBs are unavailable.
    EXPECT_EQ(HXGetACBNotSupported(h(), &reason), 0u);
    EXPECT_EQ(reason, HX_STATUS_DRIVER_NOT_SUPPORTED);
}

TEST_P(AcbTest, DisableTakesTheAddressesDownUntilTheNextWrite) {
    sim().ClearJournal();
    ASSERT_EQ(HXDisableACB(h()), 0u);
    const auto sent = sim().Sent(EXT_CC_DISABLE_ACB);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].reqLen, 0u);
    // This record is read after the disable, so it carries address state 0 into the write below.
    // The state is VALID again afterwards, which shows that the adapter sets it and does not take
    // it from the caller.
    ISCSI_ACB acb = ReadAcb(h());
    EXPECT_EQ(+acb.IPv4AddressState, 0);

    HX_UINT8 state[HX_IP_STATE_SIZE];
    ASSERT_EQ(HXGetIPState(h(), 0, state), 0u);
    EXPECT_EQ(state[4], 0);

    // A new address is needed here, because an unchanged block would not be sent and the addresses
    // would stay down.
    SetIpv4(acb.IPAddress, 10, 4, 4, 4);
    ASSERT_EQ(HXSetACB(h(), &acb, ACB_APPLY_RUNNING), 0u);
    EXPECT_EQ(+ReadAcb(h()).IPv4AddressState, HX_IP_STATE_VALID);
}

TEST_P(AcbTest, AddressQueriesPassTheDriverRecordThrough) {
    HX_UINT8 state[HX_IP_STATE_SIZE];
    // The fill makes any byte the call does not overwrite stand out when the buffer is compared
    // with the driver's response.
    std::memset(state, 0xEE, sizeof state);
    sim().ClearJournal();
    ASSERT_EQ(HXGetIPState(h(), 2, state), 0u);
    auto sent = sim().Sent(EXT_CC_QUERY, EXT_SC_QUERY_IP_STATE);
    ASSERT_EQ(sent.size(), 1u);
    // The two queries place their argument differently: HXGetIPState sends it as param with
    // instance 0, HXQueryDeviceCurrentIP as instance with param 0. Swapping them would ask about
    // something else without an error.
    EXPECT_EQ(sent[0].param, 2u);
    EXPECT_EQ(sent[0].instance, 0u);
    EXPECT_EQ(sent[0].respCapacity, HX_IP_STATE_SIZE);
    EXPECT_EQ(std::vector<std::uint8_t>(state, state + sizeof state), sent[0].response);

    HX_UINT8 current[HX_IP_STATE_SIZE];
    ASSERT_EQ(HXQueryDeviceCurrentIP(h(), 1, current), 0u);
    sent = sim().Sent(EXT_CC_QUERY, EXT_SC_QUERY_CURRENT_IP);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].instance, 1u);
    EXPECT_EQ(sent[0].param, 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(current, current + sizeof current), sent[0].response);

    // The buffer still holds the first answer here, so the zeros expected below prove that a
    // failed call does not leave old addresses for the caller to read.
    sim().Fail(EXT_CC_QUERY, EXT_SC_QUERY_IP_STATE, hxsim::drv::kInvalidParameter);
    EXPECT_NE(HXGetIPState(h(), 0, state), 0u);
    for (HX_UINT8 b : state) EXPECT_EQ(b, 0) << "cleared before the request";
}

TEST_P(AcbTest, RestoreDefaultsNeedsFirmwareWithoutAcbs) {
    sim().ClearJournal();
    EXPECT_EQ(HXRestoreDefaults(h(), 0x02, 0xFFFF), HX_STATUS_FW_NOT_SUPPORTED);
    EXPECT_TRUE(sim().Sent(INT_CC_RESTORE_FACTORY_DEFAULTS).empty());

    // Changing the table entry alone reverses both results, so the exports decide by the stored
    // probe result and do not ask the adapter again. With ACBs the first form is refused; without
    // them V2 is.
    sim().device().acbNotSupported = HX_STATUS_DRIVER_NOT_SUPPORTED;
    EXPECT_EQ(HXRestoreDefaultsV2(h(), 0x02, 1, 2), HX_STATUS_FW_NOT_SUPPORTED);
    EXPECT_TRUE(sim().Sent(INT_CC_RESTORE_FACTORY_DEFAULTS).empty());
    ASSERT_EQ(HXRestoreDefaults(h(), 0x22, 0xABCD), 0u);
    const auto sent = sim().Sent(INT_CC_RESTORE_FACTORY_DEFAULTS);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].reqLen, 32u);
    const std::uint8_t* block = sent[0].request.data() + HX_IOCTL_DATA_OFFSET;
    EXPECT_EQ(LoadLe32(block, 0), 0x22u);
    EXPECT_EQ(LoadLe32(block, 4), 0xABCDu);
    // The first form fills two words, the regions at 0 and the mask at 4. The remaining 24 bytes
    // go out as zero, including offset 8, where V2 puts its second mask.
    for (std::size_t i = 8; i < 32; ++i) EXPECT_EQ(block[i], 0) << i;
}

TEST_P(AcbTest, RestoreDefaultsV2SplitsRegionsOnLaterAdaptersAndRestoresTheBlock) {
    const auto factory = sim().FlashIfcb();
    ISCSI_INIT_FW fw = ReadFlash(h());
    SetIpv4(fw.IPAddress, 10, 5, 5, 5);
    ASSERT_EQ(HXSetInitFW(h(), &fw), 0u);

    sim().ClearJournal();
    // The mask is 0x67, that is 0x01, 0x02, 0x04, 0x20 and 0x40 together.
    ASSERT_EQ(HXRestoreDefaultsV2(h(), 0x66 | 0x01, 0x11, 0x22), 0u);
    const auto sent = sim().Sent(INT_CC_RESTORE_FACTORY_DEFAULTS);
    std::vector<std::uint32_t> masks;
    for (const auto& e : sent) {
        const std::uint8_t* block = e.request.data() + HX_IOCTL_DATA_OFFSET;
        masks.push_back(LoadLe32(block, 0));
        EXPECT_EQ(LoadLe32(block, 4), 0x11u);
        EXPECT_EQ(LoadLe32(block, 8), 0x22u);
    }
    if (vnutil_IsGen2OrLater(sim().model())) {
        // Later adapters get one request for each region, lowest bit first, with both IFCB masks
        // repeated in each. Bit 0x01 gets no request of its own, so 0x67 gives four requests; the
        // other models get the mask whole in one.
        EXPECT_EQ(masks, (std::vector<std::uint32_t>{0x02, 0x04, 0x20, 0x40}));
    } else {
        EXPECT_EQ(masks, (std::vector<std::uint32_t>{0x67}));
    }
    EXPECT_EQ(sim().FlashIfcb(), factory) << "region 0x02 restores the saved block";

    sim().ClearJournal();
    EXPECT_EQ(HXRestoreDefaultsV2(h(), 0x01, 0, 0), 0u);
    // With 0x01 alone nothing is left to send on the later adapters, and the call still succeeds.
    EXPECT_EQ(sim().Sent(INT_CC_RESTORE_FACTORY_DEFAULTS).size(), vnutil_IsGen2OrLater(sim().model()) ? 0u : 1u);
}

// BoardName ends each test name with the board, as in
// Boards/AcbTest.InvalidAddressSendsNothing/vna6122.
INSTANTIATE_TEST_SUITE_P(Boards, AcbTest, testing::Values(kVna6122, kVna6132, kVne6b42, kVne6c42), BoardName);

// The first model has no address control blocks.
TEST(Acb6110, RefusedWithoutSendingAndProbeSaysWrongModel) {
    SimAdapter sim(kVna6110);
    ASSERT_TRUE(sim.ok()) << sim.problem();
    // The reason was stored while the adapter was opened. The calls below are refused without a
    // request, and the probe repeats the same reason without one.
    EXPECT_EQ(sim.device().acbNotSupported, HX_STATUS_MODEL_NOT_SUPPORTED);
    ISCSI_ACB acb{};
    HX_UINT8 state[HX_IP_STATE_SIZE];
    std::memset(state, 0xEE, sizeof state);
    sim.ClearJournal();
    EXPECT_EQ(HXGetACB(sim.handle(), &acb), HX_STATUS_VERSION_MISMATCH);
    EXPECT_EQ(HXSetACB(sim.handle(), &acb, 3), HX_STATUS_VERSION_MISMATCH);
    EXPECT_EQ(HXDisableACB(sim.handle()), HX_STATUS_VERSION_MISMATCH);
    EXPECT_EQ(HXGetIPState(sim.handle(), 0, state), HX_STATUS_VERSION_MISMATCH);
    // The buffer is cleared even when the model is refused, so the 0xEE fill is gone.
    EXPECT_EQ(state[0], 0);
    EXPECT_EQ(HXQueryDeviceCurrentIP(sim.handle(), 0, state), HX_STATUS_VERSION_MISMATCH);
    HX_UINT32 reason = 0;
    EXPECT_EQ(HXGetACBNotSupported(sim.handle(), &reason), 0u);
    EXPECT_EQ(reason, HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_TRUE(sim.Journal().empty());

    // Firmware without ACBs restores its defaults with the first request form.
    ASSERT_EQ(HXRestoreDefaults(sim.handle(), 0x02, 0x7), 0u);
    EXPECT_EQ(sim.Sent(INT_CC_RESTORE_FACTORY_DEFAULTS).size(), 1u);
}

}  // namespace
}  // namespace hxm::ifcbtest
