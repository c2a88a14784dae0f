// The IPv6 neighbour-discovery tables, router solicitation, and the
// first-series TCP window and link word, through the public API against the
// simulated adapters.
#include <array>
#include <vector>

#include "config/network_state.h"
#include "config_net/net_fixture.h"

namespace hxm::nettest {
namespace {

// Checks the library from both ends: what a call returns to its caller, and what it sent to or
// stored in the simulator. Each test opens its own NetPort for one board and stops if ok() is
// false. Failures are staged with a fault rule added just before the call, and several refusals
// are also checked by an empty list of requests. The parameterised tests run once per NvramCase
// and look at the saved NVRAM itself.
TEST(NeighborTables, CountsAndCopiesTheEntriesInUse) {
    NetPort port("vne6b42");
    ASSERT_TRUE(port.ok()) << port.problem();
    HX_UINT32 n = 0;
    ASSERT_EQ(HXGetNeighborCacheSize(port.h(), &n), 0u);
    EXPECT_EQ(n, 4u);
    const auto sent = port.Sent_(EXT_CC_GET_DATA, EXT_SC_GET_NEIGHBOR_CACHE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param, 0xFFFFFFFFu);
    ASSERT_EQ(sent[0].data.size(), 8u);
    // The size query asks for the table itself, 128 entries of 40 bytes or 5120 bytes in all, and
    // the four in use are what it reports.
    EXPECT_EQ(LoadLe32(sent[0].data.data(), 0), 128u * 40u);
    EXPECT_EQ(LoadLe32(sent[0].data.data(), 4), 0u);

    std::array<HX_NEIGHBOR_ENTRY, 4> exact{};
    // The count carries the room in and the number of entries out; 4 is the exact fit.
    HX_UINT32 count = 4;
    ASSERT_EQ(HXGetNeighborCache(port.h(), 0, exact.data(), &count), 0u);
    EXPECT_EQ(count, 4u);
    for (const auto& e : exact) EXPECT_NE(e.Data[HX_NEIGHBOR_IN_USE_OFFSET], 0);
    EXPECT_EQ(exact[0].Data[0], 0xfe);  // the router, fe80::1, first

    // One short: nothing partial is reported.
    std::array<HX_NEIGHBOR_ENTRY, 3> small{};
    count = 3;
    EXPECT_EQ(HXGetNeighborCache(port.h(), 0, small.data(), &count), HX_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(HXGetDestinationCacheSize(port.h(), &n), 0u);
    EXPECT_EQ(n, 2u);
    std::array<HX_ROUTER_ENTRY, 3> routers{};
    count = 3;
    ASSERT_EQ(HXGetDefaultRouterList(port.h(), routers.data(), &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_NE(LoadLe16(routers[0].Data, HX_ROUTER_IN_USE_OFFSET), 0);
    std::array<HX_PREFIX_ENTRY, 5> prefixes{};
    count = 0;
    EXPECT_EQ(HXGetLocalPrefixList(port.h(), prefixes.data(), &count), HX_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 0u);
    count = 5;
    ASSERT_EQ(HXGetLocalPrefixList(port.h(), prefixes.data(), &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(LoadLe16(prefixes[0].Data, HX_PREFIX_IN_USE_OFFSET), 64);
}

TEST(NeighborTables, RefusedArgumentsAndModelsSendNothing) {
    NetPort port("vna6122");
    ASSERT_TRUE(port.ok()) << port.problem();
    HX_UINT32 n = 9;
    EXPECT_EQ(HXGetNeighborCacheSize(port.h(), &n), HX_STATUS_VERSION_MISMATCH);
    std::array<HX_PREFIX_ENTRY, 5> prefixes{};
    HX_UINT32 count = 5;
    EXPECT_EQ(HXGetLocalPrefixList(port.h(), prefixes.data(), &count), HX_STATUS_VERSION_MISMATCH);
    HX_ROUTER_SOLICIT block{};
    EXPECT_EQ(HXSendIPv6RouterSolic(port.h(), block), HX_STATUS_VERSION_MISMATCH);
    // This board was refused with a version mismatch above, so the different answer here shows
    // that the pointer is checked before the model.
    EXPECT_EQ(HXGetNeighborCacheSize(port.h(), nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetNeighborCache(port.h(), 0, nullptr, &count), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetDestinationCache(port.h(), 0, nullptr, nullptr), HX_STATUS_INVALID_PARAMETER);
    // The journal was cleared after the open, so empty lists mean the refusals came before any
    // such request was sent.
    EXPECT_TRUE(port.Sent_(EXT_CC_GET_DATA).empty());
    EXPECT_TRUE(port.Sent_(EXT_CC_SEND_ROUTER_SOL).empty());
}

TEST(NeighborTables, AFailedRequestLeavesCountZero) {
    NetPort port("vne6c42");
    ASSERT_TRUE(port.ok()) << port.problem();
    port.Fail(EXT_CC_GET_DATA, EXT_SC_GET_DESTINATION_CACHE, 1);
    std::array<HX_DESTINATION_ENTRY, 8> entries{};
    // The room of 8 must not survive the failure, or a caller that ignores the result would walk
    // entries that were not filled.
    HX_UINT32 count = 8;
    EXPECT_NE(HXGetDestinationCache(port.h(), 0, entries.data(), &count), 0u);
    EXPECT_EQ(count, 0u);
}

TEST(RouterSolicitation, SendsTheBlockAsItIs) {
    NetPort port("vna6132");
    ASSERT_TRUE(port.ok()) << port.problem();
    HX_ROUTER_SOLICIT block{};
    // Bytes 1 to 32 are all different and none is 0, so a swapped, shifted or dropped byte shows
    // in the comparison.
    for (unsigned i = 0; i < sizeof block.Data; ++i) block.Data[i] = static_cast<HX_UINT8>(i + 1);
    ASSERT_EQ(HXSendIPv6RouterSolic(port.h(), block), 0u);
    const auto sent = port.Sent_(EXT_CC_SEND_ROUTER_SOL);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param, 0xFFFFFFFFu);
    EXPECT_EQ(sent[0].data, std::vector<std::uint8_t>(block.Data, block.Data + 32));
}

TEST(AddressStateNames, TextsAreBoundedAndTerminated) {
    char buf[32];
    // Six bytes are the exact fit: five letters and the terminator.
    ASSERT_EQ(GetAddressStateName(5, 6, buf), 0u);
    EXPECT_STREQ(buf, "Valid");
    ASSERT_EQ(GetAddressStateName(3, sizeof buf, buf), 0u);
    EXPECT_STREQ(buf, "Tentative Address");
    EXPECT_EQ(GetAddressStateName(7, sizeof buf, buf), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetAddressStateName(0, 0, buf), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetAddressStateName(0, 4, nullptr), HX_STATUS_INVALID_PARAMETER);
}

// TCP window and link word of first-series boards: the NVRAM word the
// setter writes, read back from the simulator's NVRAM file.
struct NvramCase {
    const char* board;
    // Byte offset of the 16-bit window word in the NVRAM file.
    std::uint32_t windowOffset;
};

class FirstSeriesNvram : public testing::TestWithParam<NvramCase> {};

TEST_P(FirstSeriesNvram, TcpWindowLandsAtTheModelsOffset) {
    NetPort port(GetParam().board);
    ASSERT_TRUE(port.ok()) << port.problem();
    const auto before = port.Nvram();
    // Only the low 16 bits are stored: 0x12345678 ends up as 0x5678, that is bytes 78 56 at the
    // offset.
    ASSERT_EQ(HXSetTCPMaxWindowSize(port.h(), 0x12345678u), 0u);
    const auto after = port.Nvram();
    ASSERT_EQ(after.size(), before.size());
    ASSERT_GT(after.size(), 0x10000u - 1);
    EXPECT_EQ(LoadLe16(after.data(), GetParam().windowOffset), 0x5678);
    // Every other byte must match the copy taken before the call, so a write that spills past the
    // two bytes is caught.
    for (std::size_t i = 0; i < after.size(); ++i)
        if (i != GetParam().windowOffset && i != GetParam().windowOffset + 1) {
            ASSERT_EQ(after[i], before[i]) << i;
        }
    const auto writes = port.NvramWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].payload.size(), 129u);
    // The words at 12 and 16 of the mailbox carry the NVRAM offset and the byte count, here 2.
    EXPECT_EQ(LoadLe32(writes[0].payload.data(), 12), GetParam().windowOffset);
    EXPECT_EQ(LoadLe32(writes[0].payload.data(), 16), 2u);

    // A write the firmware did not complete is reported.
    port.MailboxFail(0x79);
    EXPECT_EQ(HXSetTCPMaxWindowSize(port.h(), 0x1000), HX_STATUS_MAILBOX_FAILED);
    // The earlier value is still there: the failed write of 0x1000 changed nothing.
    EXPECT_EQ(LoadLe16(port.Nvram().data(), GetParam().windowOffset), 0x5678);
}

TEST_P(FirstSeriesNvram, LinkWordOfThePort) {
    NetPort port(GetParam().board);
    ASSERT_TRUE(port.ok()) << port.problem();
    HX_UINT16 word = 0;
    // Compared as std::string, since == on two char pointers would compare addresses. This board
    // refuses both link calls, so the checks further down do not apply to it.
    if (std::string(GetParam().board) == "vna6110") {
        EXPECT_EQ(HXGetAutoNegFlowCntlLinkSpd(port.h(), &word), HX_STATUS_MODEL_NOT_SUPPORTED);
        EXPECT_EQ(HXSetAutoNegFlowCntlLinkSpd(port.h(), 3), HX_STATUS_MODEL_NOT_SUPPORTED);
        return;
    }
    ASSERT_EQ(HXGetAutoNegFlowCntlLinkSpd(port.h(), &word), 0u);
    EXPECT_EQ(word, 0x0001);
    ASSERT_EQ(HXSetAutoNegFlowCntlLinkSpd(port.h(), 0x0A05), 0u);
    EXPECT_EQ(LoadLe16(port.Nvram().data(), 48), 0x0A05);  // the board's first port
    // Still the starting value, so the write reached this port's word and not the one 32 bytes
    // further on.
    EXPECT_EQ(LoadLe16(port.Nvram().data(), 80), 0x0001);
    ASSERT_EQ(HXGetAutoNegFlowCntlLinkSpd(port.h(), &word), 0u);
    EXPECT_EQ(word, 0x0A05);
    port.MailboxFail(0x79);
    EXPECT_EQ(HXSetAutoNegFlowCntlLinkSpd(port.h(), 7), HX_STATUS_MAILBOX_FAILED);
    EXPECT_EQ(HXGetAutoNegFlowCntlLinkSpd(port.h(), nullptr), HX_STATUS_INVALID_PARAMETER);
}

// The last argument names each case after its board; gtest needs such names to be unique and free
// of punctuation.
INSTANTIATE_TEST_SUITE_P(Boards, FirstSeriesNvram,
                         testing::Values(NvramCase{"vna6110", 104}, NvramCase{"vna6122", 150},
                                         NvramCase{"vna6132", 150}),
                         [](const auto& info) { return std::string(info.param.board); });

// A plain TEST with a board of its own: it runs once, apart from the cases above, which gtest
// registers under the Boards prefix.
TEST(FirstSeriesNvram, LaterSeriesRefuseWithoutARequest) {
    NetPort port("vne6b42");
    ASSERT_TRUE(port.ok()) << port.problem();
    EXPECT_EQ(HXSetTCPMaxWindowSize(port.h(), 100), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_EQ(HXSetAutoNegFlowCntlLinkSpd(port.h(), 1), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_TRUE(port.NvramWrites().empty());
}

}  // namespace
}  // namespace hxm::nettest
