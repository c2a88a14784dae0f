// DCBX settings in the port's flash region: what each model reads from the
// factory region, the bytes a change writes (read back from the simulator's
// saved flash), no write when nothing changed, and the refusals.
#include <cstring>
#include <vector>

#include "config/dcbx_region.h"
#include "config_net/net_fixture.h"

namespace hxm::nettest {
namespace {

DCBX_CONFIG Read(NetPort& port) {
    DCBX_CONFIG c;
    std::memset(&c, 0x5A, sizeof c);
    EXPECT_EQ(HXGetiDCBXConfig(port.h(), &c), 0u);
    return c;
}

// The region bytes that differ between two copies.
std::vector<std::size_t> Changed(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}

TEST(DcbxConfig, EachModelReadsItsBytes) {
    {
        NetPort port("vne6b42");
        ASSERT_TRUE(port.ok()) << port.problem();
        const DCBX_CONFIG c = Read(port);
        EXPECT_EQ(c.DcbxFlag0, 1);
        EXPECT_EQ(c.DcbxMode, 2u);
        EXPECT_EQ(c.DcbxModeMax, 3u);
        EXPECT_EQ(c.DcbxFlag1, 1);
        EXPECT_EQ(c.Bandwidth, 60u);
        EXPECT_EQ(c.RemainingBandwidth, 40u);
        EXPECT_EQ(c.DcbxFlag48, 0u);
        EXPECT_EQ(c.CeeFcoeMask, 0u);  // not a field of this model
    }
    {
        NetPort port("vne6d42");
        ASSERT_TRUE(port.ok()) << port.problem();
        const DCBX_CONFIG c = Read(port);
        EXPECT_EQ(c.Priority, 4u);
        EXPECT_EQ(c.GroupBandwidth[0], 50);
        EXPECT_EQ(c.GroupBandwidth[2], 20);
        EXPECT_EQ(c.Bandwidth, 20u);  // priority 4 is in group 2
        EXPECT_EQ(c.RemainingBandwidth, 80u);
        EXPECT_EQ(c.CeePfcMask, 0x18u);
        EXPECT_EQ(c.CeeNumTcPfc, 2u);
        const HX_UINT8 tcs[8] = {0, 0, 1, 1, 2, 2, 0, 0};
        EXPECT_EQ(std::memcmp(c.TcForPriority, tcs, 8), 0);
        EXPECT_EQ(c.TcBandwidth[0], 50);
        EXPECT_EQ(c.TcTsa[1], 2);
        EXPECT_EQ(c.EtsConfigWilling, 1);
        EXPECT_EQ(c.MakeRecommend, 0);
        EXPECT_EQ(c.IeeeDcbxEnabled, 1);
        EXPECT_EQ(c.IeeeNumTcPfc, 2u);
    }
}

TEST(DcbxConfig, TrafficClassNibblesInRegionOrder) {
    std::vector<std::uint8_t> region(1024, 0);
    region[388] = 0x76, region[389] = 0x54, region[390] = 0x32, region[391] = 0x10;
    DCBX_CONFIG c;
    std::memset(&c, 0, sizeof c);
    DecodeDcbxRegion(0, HX_MODEL_6D42, region.data(), &c);
    const HX_UINT8 want[8] = {1, 0, 3, 2, 5, 4, 7, 6};
    EXPECT_EQ(std::memcmp(c.TcForPriority, want, 8), 0);
    // Written back unchanged: no byte moves.
    EXPECT_FALSE(EncodeDcbxRegion(HX_MODEL_6D42, c, region.data()));
}

TEST(DcbxConfig, AChangeWritesItsBytesAndNothingElse) {
    NetPort port("vne6d42");
    ASSERT_TRUE(port.ok()) << port.problem();
    const auto before = port.Region(0x76);
    ASSERT_GE(before.size(), 1024u);
    DCBX_CONFIG c = Read(port);

    // The record just read writes nothing.
    port.sim().ClearJournal();
    ASSERT_EQ(HXSetiDCBXConfig(port.h(), &c), 0u);
    EXPECT_TRUE(port.FlashWrites().empty());

    c.Priority = 0x0B;           // only the low 3 bits are stored: 3
    c.TcForPriority[0] = 0;      // even priority back to 0
    c.TcForPriority[2] = 7;
    c.TcBandwidth[1] = 33;
    c.IeeeIscsiMask = 0x120;     // low byte stored
    c.DcbxFlag24 = 9;            // a flag is set by any non-zero value
    ASSERT_EQ(HXSetiDCBXConfig(port.h(), &c), 0u);
    ASSERT_FALSE(port.FlashWrites().empty());
    const auto after = port.Region(0x76);
    EXPECT_EQ(after[338], 0x01 | 0x02 | (3 << 4));
    EXPECT_EQ(after[390], 0x71);  // priority 2 high nibble 7, priority 3 low nibble 1
    EXPECT_EQ(after[391], 0x00);
    EXPECT_EQ(after[392 + 3 - 1], 33);
    EXPECT_EQ(after[513], 0x20);
    EXPECT_EQ(Changed(before, after), (std::vector<std::size_t>{338, 390, 394, 513}));

    // A traffic class of an even priority goes back to 0 as well.
    c.TcForPriority[2] = 0;
    ASSERT_EQ(HXSetiDCBXConfig(port.h(), &c), 0u);
    EXPECT_EQ(port.Region(0x76)[390], 0x01);
    const DCBX_CONFIG again = Read(port);
    EXPECT_EQ(again.TcForPriority[2], 0);
    EXPECT_EQ(again.Priority, 3u);
}

TEST(DcbxConfig, SecondSeriesBandwidthTotal) {
    NetPort port("vne6b42");
    ASSERT_TRUE(port.ok()) << port.problem();
    DCBX_CONFIG c = Read(port);
    struct Case {
        HX_UINT32 bandwidth, remaining, status;
    };
    for (const Case k : {Case{60, 30, HX_STATUS_INVALID_PARAMETER}, Case{0xFFFFFFFFu, 101, HX_STATUS_INVALID_PARAMETER},
                         Case{70, 30, 0}, Case{0, 0, 0}}) {
        port.sim().ClearJournal();
        c.Bandwidth = k.bandwidth;
        c.RemainingBandwidth = k.remaining;
        EXPECT_EQ(HXSetiDCBXConfig(port.h(), &c), k.status) << k.bandwidth << "/" << k.remaining;
        if (k.status != 0) {
            EXPECT_TRUE(port.FlashWrites().empty());
        }
    }
    EXPECT_EQ(port.Region(0x76)[86], 0);
}

TEST(DcbxConfig, FailuresWriteNothing) {
    NetPort port("vne6c42");
    ASSERT_TRUE(port.ok()) << port.problem();
    DCBX_CONFIG c = Read(port);
    c.GroupBandwidth[7] = 9;

    // The region read fails.
    port.Fail(INT_CC_GET_DATA, 1, 1, std::nullopt, 1);
    EXPECT_NE(HXSetiDCBXConfig(port.h(), &c), 0u);
    EXPECT_TRUE(port.FlashWrites().empty());

    // The write fails: the caller hears of it.
    port.sim().ClearJournal();
    port.Fail(INT_CC_SET_DATA, 1, 1, std::nullopt, 1);
    EXPECT_NE(HXSetiDCBXConfig(port.h(), &c), 0u);

    // The port's region is not in the layout: no read or write at address 0.
    port.sim().ClearJournal();
    ClearFlashLayoutCache(port.h());
    port.Fail(INT_CC_GET_DATA, 1, 1, HX_DATA_RAW_FLASH | kFltHeaderAddress, -1);
    EXPECT_NE(HXSetiDCBXConfig(port.h(), &c), 0u);
    for (const auto& s : port.Sent_(INT_CC_GET_DATA))
        if ((s.typeOffset & HX_DATA_TYPE_MASK) == HX_DATA_RAW_FLASH) {
            EXPECT_EQ(s.typeOffset, HX_DATA_RAW_FLASH | kFltHeaderAddress);
        }
    EXPECT_TRUE(port.FlashWrites().empty());
    DCBX_CONFIG none;
    EXPECT_NE(HXGetiDCBXConfig(port.h(), &none), 0u);
}

TEST(DcbxConfig, RefusedModelsAndArguments) {
    NetPort port("vna6132");
    ASSERT_TRUE(port.ok()) << port.problem();
    DCBX_CONFIG c{};
    EXPECT_EQ(HXGetiDCBXConfig(port.h(), &c), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_EQ(HXSetiDCBXConfig(port.h(), &c), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_EQ(HXGetiDCBXConfig(port.h(), nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXSetiDCBXConfig(port.h(), nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(port.Journal().empty());
}

}  // namespace
}  // namespace hxm::nettest
