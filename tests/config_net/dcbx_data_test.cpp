// DCBX state and TLV data of third-series boards: the standard TLVs of the
// simulated firmware decoded per priority and group, data delivered with
// reversed words, a length beyond the buffer, a failed view, an empty peer.
#include <cstring>
#include <memory>
#include <vector>

#include "config/dcbx_tlv.h"
#include "config_net/net_fixture.h"

namespace hxm::nettest {
namespace {

// Carries the status and both outputs of one HXGetiDCBXData call, so a test can compare reads from
// different ports field by field or with memcmp. Read fills it without asserting, which lets tests
// look at failing calls as well. The TLV data is kept on the heap and make_unique
// value-initialises it.
struct Data {
    HX_UINT32 status = 0;
    DCBX_STATUS state{};
    std::unique_ptr<DCBX_TLV_DATA> tlv = std::make_unique<DCBX_TLV_DATA>();
};

Data Read(NetPort& port) {
    Data d;
    d.status = HXGetiDCBXData(port.h(), &d.state, d.tlv.get());
    return d;
}

// The DCBX requests sent: command and selector word.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Requests(NetPort& port) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& s : port.Sent_(INT_CC_GET_DCBX_TLV)) {
        // A wrong size is reported but does not stop the loop. The selector word is the second
        // one, at bytes 4 to 7, the same place the fault rules below match with dataOffset 4.
        EXPECT_EQ(s.data.size(), 320u);
        out.emplace_back(LoadLe32(s.data.data(), 0), LoadLe32(s.data.data(), 4));
    }
    return out;
}

void ExpectLocalView(const DCBX_TLV_BLOCK& b) {
    EXPECT_EQ(b.Valid, 1u);
    EXPECT_EQ(b.PgType, 2u);
    EXPECT_EQ(b.PgLength, 17u);
    EXPECT_EQ(b.PfcType, 3u);
    EXPECT_EQ(b.PfcLength, 6u);
    EXPECT_EQ(b.AppType, 4u);
    EXPECT_EQ(b.AppLength, 16u);  // feature header and two entries
    EXPECT_EQ(b.AppCount, 2);
    EXPECT_EQ(b.PgNumTc, 8u);
    EXPECT_EQ(b.PfcNumTc, 2u);
    const HX_UINT8 groups[8] = {0, 0, 1, 1, 2, 2, 0, 0};
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(b.Priorities[i][0], i);
        EXPECT_EQ(b.Priorities[i][1], groups[i]) << i;
        // The condition groups as (i == 3 || i == 4) ? 1 : 0, so priorities 3 and 4 are expected
        // to be on.
        EXPECT_EQ(b.Priorities[i][2], i == 3 || i == 4 ? 1 : 0) << i;
    }
    EXPECT_EQ(b.Groups[0][1], 50);
    // The third byte of a group is the groups array turned round: bit i is set when priority i
    // belongs to the group. Group 0 gives 1 + 2 + 64 + 128 = 0xC3, group 1 has priorities 2 and 3,
    // 4 + 8 = 0x0C, and group 2 has 4 and 5, 16 + 32 = 0x30.
    EXPECT_EQ(b.Groups[0][2], 0xC3);  // priorities 0, 1, 6, 7
    EXPECT_EQ(b.Groups[1][2], 0x0C);
    EXPECT_EQ(b.Groups[2][2], 0x30);
    EXPECT_EQ(LoadLe16(b.AppEntries[0], 4), 0x8906);  // FCoE by Ethertype
    EXPECT_EQ(b.AppEntries[0][6], 0);
    // One bit is set: 0x08 is bit 3 here and 0x10 is bit 4 in the next entry, the same two numbers
    // that are on in Priorities above.
    EXPECT_EQ(b.AppEntries[0][1], 0x08);
    EXPECT_EQ(LoadLe16(b.AppEntries[1], 4), 3260);  // iSCSI by TCP port
    EXPECT_EQ(b.AppEntries[1][6], 1);
    EXPECT_EQ(b.AppEntries[1][1], 0x10);
    // A TLV takes two header bytes more than its length field says: 17 + 2, 6 + 2 and 16 + 2,
    // together 45.
    EXPECT_EQ(b.TLVParmsAndData.SizeTLVData, 19u + 8u + 18u);
}

TEST(DcbxData, StandardTlvsOfTheThreeViews) {
    NetPort port("vne6c42");
    ASSERT_TRUE(port.ok()) << port.problem();
    const Data d = Read(port);
    ASSERT_EQ(d.status, 0u);
    EXPECT_EQ(d.state.PeerTLVValid, 1u);
    EXPECT_EQ(d.state.State1Bits16[0], 1);  // bit 16 of 0x0A070130
    EXPECT_EQ(d.state.State1Bit8, 1u);
    ExpectLocalView(d.tlv->Current);
    ExpectLocalView(d.tlv->Selector0);
    // The peer differs from the local view in group share, entry count and priority 3, so a mix-up
    // of the views would show.
    const DCBX_TLV_BLOCK& peer = d.tlv->Peer;
    EXPECT_EQ(peer.Valid, 1u);
    EXPECT_EQ(peer.AppCount, 3);
    EXPECT_EQ(peer.Groups[0][1], 40);
    EXPECT_EQ(peer.Priorities[3][2], 0);
    EXPECT_EQ(peer.Priorities[4][2], 1);
    // The combined data: current, selector 0, peer, each as delivered.
    const HX_UINT32 n = d.tlv->Current.TLVParmsAndData.SizeTLVData;
    // The peer's part starts at 2 * n because the current and selector 0 views passed the same
    // size check: with n = 45 it begins at byte 90.
    EXPECT_EQ(std::memcmp(d.tlv->CombinedRawData, d.tlv->Current.TLVParmsAndData.TLVData, n), 0);
    EXPECT_EQ(std::memcmp(d.tlv->CombinedRawData + 2 * n, peer.TLVParmsAndData.TLVData,
                          peer.TLVParmsAndData.SizeTLVData),
              0);
    const auto sent = Requests(port);
    // One state request and seven for each of the three views make 22. The views start at indexes
    // 1, 8 and 15, and the checks below look at the fourth request of each. The low byte of the
    // selector word tells the view: 1 current, 0 selector 0, 2 peer.
    ASSERT_EQ(sent.size(), 1u + 3 * 7);
    EXPECT_EQ(sent[0].first, 0x131u);
    EXPECT_EQ(sent[4], std::make_pair(0x132u, 0x00E00001u));
    EXPECT_EQ(sent[11], std::make_pair(0x132u, 0x00E00000u));
    EXPECT_EQ(sent[18], std::make_pair(0x132u, 0x00E00002u));
}

TEST(DcbxData, ReversedWordsAreTurnedBack) {
    NetPort plain("vne6d42");
    ASSERT_TRUE(plain.ok()) << plain.problem();
    const Data want = Read(plain);
    // Same model as the plain port, so the word order is the one setting that differs. Comparing
    // whole blocks covers the raw bytes as well as the decoded fields.
    NetPort swapped("vne6d42", {{"dcbx", {{"swapped", true}}}});
    ASSERT_TRUE(swapped.ok()) << swapped.problem();
    const Data got = Read(swapped);
    ASSERT_EQ(got.status, 0u);
    EXPECT_EQ(std::memcmp(&got.tlv->Current, &want.tlv->Current, sizeof(DCBX_TLV_BLOCK)), 0);
    EXPECT_EQ(std::memcmp(&got.tlv->Peer, &want.tlv->Peer, sizeof(DCBX_TLV_BLOCK)), 0);
}

TEST(DcbxData, ALengthBeyondTheBufferIsCut) {
    NetPort port("vne6c42", {{"dcbx", {{"reportedLength", 1000}}}});
    ASSERT_TRUE(port.ok()) << port.problem();
    const Data d = Read(port);
    ASSERT_EQ(d.status, 0u);
    EXPECT_EQ(d.tlv->Current.TLVParmsAndData.SizeTLVData, 256u);
    EXPECT_EQ(d.tlv->Current.TLVParmsAndData.SizeAppTLV, 128u);
    EXPECT_EQ(d.tlv->Current.TLVParmsAndData.ReportedBytes, 1000u);
    EXPECT_EQ(d.tlv->Current.AppCount, 2);  // the TLV's own length still decides
}

TEST(DcbxData, AnEmptyPeerIsNotAsked) {
    NetPort port("vne6c42", {{"dcbx", {{"peer", false}}}});
    ASSERT_TRUE(port.ok()) << port.problem();
    const Data d = Read(port);
    ASSERT_EQ(d.status, 0u);
    EXPECT_EQ(d.state.PeerTLVValid, 0u);
    // Compares the whole block and not just Valid, so a stray byte in any field would be noticed.
    const std::vector<std::uint8_t> zero(sizeof(DCBX_TLV_BLOCK), 0);
    EXPECT_EQ(std::memcmp(&d.tlv->Peer, zero.data(), zero.size()), 0);
    for (const auto& [cmd, sel] : Requests(port)) EXPECT_NE(sel & 0xFF, 2u);
}

TEST(DcbxData, AFailedViewLeavesTheOthersRead) {
    NetPort port("vne6c42");
    ASSERT_TRUE(port.ok()) << port.problem();
    hxsim::FaultRule rule;
    rule.name = "current fails";
    rule.action = "reply";
    rule.command = INT_CC_GET_DCBX_TLV;
    rule.dataOffset = 4;
    // Matches the selector word of a current view request. Refusing it must leave that view with
    // Valid 0 and size 0, while the other two are still read.
    rule.dataWord = 0x00E00001;
    rule.status = 1;
    port.sim().AddFault(rule);
    const Data d = Read(port);
    EXPECT_EQ(d.status, 0u);  // the selector-0 view decides
    EXPECT_EQ(d.tlv->Current.Valid, 0u);
    EXPECT_EQ(d.tlv->Current.TLVParmsAndData.SizeTLVData, 0u);
    EXPECT_EQ(d.tlv->Selector0.Valid, 1u);
    EXPECT_EQ(d.tlv->Peer.Valid, 1u);

    // The struct is used again, so action, command, offset and status stay as set above.
    rule.dataWord = 0x00E00000;
    rule.name = "selector 0 fails";
    port.sim().AddFault(rule);
    EXPECT_EQ(Read(port).status, HX_STATUS_MAILBOX_FAILED);
}

TEST(DcbxData, RefusedModelsAndArguments) {
    NetPort port("vne6b42");
    ASSERT_TRUE(port.ok()) << port.problem();
    Data d;
    EXPECT_EQ(HXGetiDCBXData(port.h(), &d.state, d.tlv.get()), HX_STATUS_MODEL_NOT_SUPPORTED);
    NetPort later("vne6d42");
    ASSERT_TRUE(later.ok()) << later.problem();
    EXPECT_EQ(HXGetiDCBXData(later.h(), nullptr, d.tlv.get()), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetiDCBXData(later.h(), &d.state, nullptr), HX_STATUS_INVALID_PARAMETER);
    // Both null arguments were refused before a request went out.
    EXPECT_TRUE(later.Sent_(INT_CC_GET_DCBX_TLV).empty());
}

TEST(DcbxTlv, AppEntryCountAndWordSwap) {
    // Four header bytes come off and the rest is divided by 6, rounded down: 18 gives 14 / 6 = 2.
    // A length of 0 must not wrap round, and 20 entries are cut to 8.
    EXPECT_EQ(DcbxAppEntryCount(0), 0u);
    EXPECT_EQ(DcbxAppEntryCount(4), 0u);
    EXPECT_EQ(DcbxAppEntryCount(16), 2u);
    EXPECT_EQ(DcbxAppEntryCount(18), 2u);
    EXPECT_EQ(DcbxAppEntryCount(4 + 6 * 20), 8u);
    std::uint8_t b[6] = {1, 2, 3, 4, 5, 6};
    // Only whole 32-bit words are turned: the last two of the six bytes stay where they are.
    ASSERT_EQ(vnutil_TLVBuffer32bitSwap(6, b), 0u);
    const std::uint8_t want[6] = {4, 3, 2, 1, 5, 6};
    EXPECT_EQ(std::memcmp(b, want, 6), 0);
    EXPECT_EQ(vnutil_TLVBuffer32bitSwap(4, nullptr), HX_STATUS_INVALID_PARAMETER);
}

TEST(DcbxTlv, GroupNumbersAboveSevenSetNoBit) {
    DCBX_TLV_BLOCK b;
    std::memset(&b, 0, sizeof b);
    // The type sits above the lowest bit of the first byte, since that bit is the top of the
    // nine-bit length; 17 fits in the second byte alone.
    b.TLVParmsAndData.PgTLV[0] = 2 << 1;
    b.TLVParmsAndData.PgTLV[1] = 17;
    // Stored low byte first, bytes 6 to 9 become 00 00 F8 F8. A byte holds two priorities, the
    // even one in its low half: 0xF8 puts priority 4 in group 8 and priority 5 in group 15.
    StoreLe32(b.TLVParmsAndData.PgTLV, 6, 0xF8F80000u);  // priorities 4..7 in groups 8 and 15
    ParseDcbxBlock(0, 0, 0, 0, &b);
    EXPECT_EQ(b.Priorities[4][1], 8);
    EXPECT_EQ(b.Priorities[5][1], 15);
    EXPECT_EQ(b.Priorities[7][1], 15);
    // Priorities 0 to 3 stay in group 0, bits 0 to 3. The other four keep their group number in
    // Priorities but appear in no group's mask.
    EXPECT_EQ(b.Groups[0][2], 0x0F);
    for (unsigned j = 1; j < 8; ++j) EXPECT_EQ(b.Groups[j][2], 0) << j;
}

}  // namespace
}  // namespace hxm::nettest
