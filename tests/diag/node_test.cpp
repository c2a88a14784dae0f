// Node, target and firmware state queries through the public API, field by
// field against the simulated adapter and the requests it received.
#include <algorithm>

#include "diag/diag_fixture.h"
#include "diag/node_records.h"
#include "config/ddb_record.h"
#include "hxm/hxm_targets.h"
#include "sim/firmware/diag_firmware.h"
#include "sim/firmware/nvram.h"

namespace hxm::diagtest {
namespace {

// Builds the table entry that the tests write with HXSetDDBEntry. The entry starts zeroed and
// strncpy copies at most one byte less than the field holds, so the name stays terminated even
// when it is too long.
DDB_ENTRY Target(const char* name, std::uint8_t lastOctet, bool disabled = false) {
    DDB_ENTRY e{};
    std::strncpy(reinterpret_cast<char*>(e.TargetName), name, sizeof e.TargetName - 1);
    const std::uint8_t ip[4] = {192, 168, 5, lastOctet};
    std::memcpy(e.TargetAddr.IPAddress, ip, 4);
    StoreLe16(&e, DDB_PS_TARGET_PORT, 3260);
    if (disabled) e.Options = DDB_DISABLED;
    e.State = 1;
    e.FlashDDBIndex = 0xFFFF;
    return e;
}

// The answer of a mailbox get: completion 0x4000 and output registers.
std::vector<std::uint8_t> MailboxReplyRecord(bool form64, std::initializer_list<std::pair<unsigned, std::uint32_t>> regs) {
    // Register n lies at the data offset + 32 + 4 * n, so register 5 is written 52 bytes after it.
    // Register 0 is the completion word itself, so a pair for register 0 would replace the 0x4000
    // stored just before the loop.
    std::vector<std::uint8_t> rec(form64 ? kPassthru64Size : kPassthruLegacySize, 0);
    const std::size_t at = form64 ? kPassthru64DataOffset : kPassthruLegacyDataOffset;
    StoreLe32(rec.data(), 0, 1);
    StoreLe32(rec.data(), 4, 64);
    StoreLe32(rec.data(), at + 32, 0x4000);
    for (const auto& [reg, value] : regs) StoreLe32(rec.data(), at + 32 + 4 * reg, value);
    return rec;
}

class NodeTest : public DiagTest {
protected:
    // Installs a rule that answers a mailbox get with a record made here instead of the adapter's
    // own. The rule matches the get-data command whose word at the type offset is HX_DATA_MAILBOX,
    // so gets of other data types still reach the simulation. Status 0 makes the driver call
    // succeed, which leaves the registers alone to decide the result.
    void AnswerMailboxGet(std::initializer_list<std::pair<unsigned, std::uint32_t>> regs) {
        hxsim::FaultRule rule;
        rule.action = "reply";
        rule.command = INT_CC_GET_DATA;
        rule.dataOffset = static_cast<std::uint32_t>(kPassthruTypeOffsetOffset);
        rule.dataWord = HX_DATA_MAILBOX;
        rule.status = 0;
        rule.data = MailboxReplyRecord(Gen2(), regs);
        sim().AddFault(rule);
    }
    // Register 3 of the read-NVRAM commands sent.
    std::vector<std::uint32_t> NvramOffsetsRead() {
        // Collects its result from the request journal, so it shows what was asked for and not
        // what came back. A command the firmware refused is listed too, and tests that want an
        // exact list need a journal free of earlier reads.
        std::vector<std::uint32_t> out;
        for (const auto& e : Requests(INT_CC_SET_DATA, 1)) {
            const auto d = Data(e);
            // The request length tells the two passthru forms apart, and each form keeps its
            // mailbox at a different offset.
            const std::size_t at = e.reqLen == kPassthruLegacySize ? kPassthruLegacyDataOffset : kPassthru64DataOffset;
            // The size check comes first because a short record has no register 3 to load. Byte 0
            // of the mailbox is the command, and register 3 starts at 4 * 3 = 12.
            if (d.size() > at + 16 && d[at] == 0x78) out.push_back(LoadLe32(d.data(), at + 12));
        }
        return out;
    }
};

// One board and port with the numbering the API must report for it. A null oemModel keeps whatever
// text the open stored.
struct NodeCase {
    const char* model;
    std::uint16_t boardPort;
    HX_UINT16 portNumber, portCount, pciFunction, pciFunctionCount;
    const char* oemModel = nullptr;
};

class NodeProperty : public NodeTest, public testing::WithParamInterface<NodeCase> {};

TEST_P(NodeProperty, DriverFieldsAndPortNumbers) {
    const NodeCase c = GetParam();
    const HX_UINT32 h = OpenModel(c.model, {{"boardPort", c.boardPort}});
    ASSERT_NE(h, 0u);
    // The OEM model text the open found (boards sold under the bare number).
    if (c.oemModel != nullptr) std::snprintf(globalDevice[h].OEMModelStr, sizeof globalDevice[h].OEMModelStr, "%s", c.oemModel);
    HX_NODE_PROPERTY p;
    // The fill makes a byte that the call leaves unwritten show up as 0xEE. The check of the tail
    // at the end of the test depends on it.
    std::memset(&p, 0xEE, sizeof p);
    ASSERT_EQ(HXGetHbaDeviceNodePropertyiSCSI(h, &p), 0u);
    const auto queries = Requests(EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_NODE);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].reqLen, 452u);
    const auto& drv = queries[0].response;
    ASSERT_EQ(drv.size(), 452u);
    const auto* rec = reinterpret_cast<const std::uint8_t*>(&p);
    // Each row maps a field of the caller's record to its place in the driver's 452-byte answer.
    // The first two fields share their offsets, and the later ones lie 14 bytes further on in the
    // record: driver byte 130 goes to 144 and driver byte 438 to 452. Record bytes 130 to 143 have
    // no source in this table and are not compared with the answer.
    const struct {
        std::size_t to, width, from;
    } fields[] = {{0, 128, 0},   {128, 2, 128}, {144, 4, 130}, {148, 4, 134}, {152, 4, 138},
                  {156, 4, 142}, {160, 2, 146}, {164, 256, 150}, {420, 32, 406}, {452, 2, 438}};
    for (const auto& f : fields)
        EXPECT_EQ(std::memcmp(rec + f.to, drv.data() + f.from, f.width), 0) << "record offset " << f.to;
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(std::string(p.iSCSIName).rfind("iqn.", 0), 0u) << p.iSCSIName;
    EXPECT_EQ(p.PortNumber, c.portNumber);
    EXPECT_EQ(p.PortCount, c.portCount);
    EXPECT_EQ(p.PCIFunction, c.pciFunction);
    EXPECT_EQ(p.PCIFunctionCount, c.pciFunctionCount);
    // The last driver field ends at 452 + 2 = 454. From there on the call must have written zeros
    // over the 0xEE fill.
    for (std::size_t i = 454; i < sizeof p; ++i) ASSERT_EQ(rec[i], 0u) << "cleared at " << i;
}

// On vne6b42 the PCI function equals the port number, while vna6132 reports functions 1 and 3 for
// ports 0 and 1. The last case is the same model and port as the one before it, but the OEM text
// 6110 turns both counts from 2 into 1.
INSTANTIATE_TEST_SUITE_P(Boards, NodeProperty,
                         testing::Values(NodeCase{"vne6b42", 0, 0, 2, 0, 2}, NodeCase{"vne6b42", 1, 1, 2, 1, 2},
                                         NodeCase{"vne6d42", 0, 0, 1, 0, 1}, NodeCase{"vna6132", 0, 0, 2, 1, 2},
                                         NodeCase{"vna6132", 1, 1, 2, 3, 2}, NodeCase{"vna6110", 0, 0, 2, 1, 2},
                                         NodeCase{"vna6110", 0, 0, 1, 1, 1, "6110"}),
                         [](const auto& info) {
                             // Test names within a suite must be unique. Without the OEM suffix
                             // both vna6110 cases would be called vna6110_port0.
                             return std::string(info.param.model) + "_port" + std::to_string(info.param.boardPort) +
                                    (info.param.oemModel != nullptr ? std::string("_oem") + info.param.oemModel : "");
                         });

// The property is put together from a driver query and a mailbox read. Failing either one has to
// fail the whole call, because a record without valid port numbers must not pass for a complete
// one.
TEST_F(NodeTest, NodePropertyFailsWhenThePortNumbersCannotBeRead) {
    HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    HX_NODE_PROPERTY p{};
    FailMailboxCommand(0x78);  // the board parameters
    EXPECT_NE(HXGetHbaDeviceNodePropertyiSCSI(h, &p), 0u);
    Answer(EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_NODE, hxsim::drv::kBusy);
    EXPECT_NE(HXGetHbaDeviceNodePropertyiSCSI(h, &p), 0u);
    EXPECT_EQ(HXGetHbaDeviceNodePropertyiSCSI(h, nullptr), HX_STATUS_INVALID_PARAMETER);

    h = OpenModel("vna6132");
    ASSERT_NE(h, 0u);
    FailMailboxCommand(0x78);  // NVRAM at 0x3EE
    EXPECT_NE(HXGetHbaDeviceNodePropertyiSCSI(h, &p), 0u);
    // The exact list shows that the failed read was tried once, at this offset, and that no second
    // offset was tried in its place.
    EXPECT_EQ(NvramOffsetsRead(), std::vector<std::uint32_t>{0x3EE});
}

TEST_F(NodeTest, DiscoveredPortalAndNodeOfTargetEntries) {
    // The target at 192.168.5.21 is not on the network: active entries count as logged in.
    const HX_UINT32 h = OpenModel("vne6b42", {{"sessions", "assumed"}});
    ASSERT_NE(h, 0u);
    DDB_ENTRY active = Target("iqn.2026-01.test:disk1", 21);
    DDB_ENTRY off = Target("iqn.2026-01.test:disk2", 22, true);
    ASSERT_EQ(HXSetDDBEntry(h, &active, 3), 0u);
    ASSERT_EQ(HXSetDDBEntry(h, &off, 4), 0u);
    // The valid count and entry 3 are read through the API first, to serve as reference values.
    // The journal is cleared after that, so the request checks below see only the portal and node
    // calls.
    HX_UINT32 valid = 0;
    ASSERT_EQ(HXGetDDBEntryNum(h, &valid), 0u);
    DDB_ENTRY e3{};
    ASSERT_EQ(HXGetDDBEntry(h, &e3, 3), 0u);
    sim().ClearJournal();

    HX_DISC_PORTAL_PROPERTY portal;
    std::memset(&portal, 0xEE, sizeof portal);
    ASSERT_EQ(HXGetDiscPortalPropertyiSCSI(h, 0, 3, 0, &portal), 0u);
    const std::uint8_t ip[4] = {192, 168, 5, 21};
    EXPECT_EQ(std::memcmp(portal.IPAddress, ip, 4), 0);
    EXPECT_EQ(portal.ValidEntryCount, valid);
    EXPECT_EQ(portal.AddressType, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(portal.Portal22)), "192.168.5.21:3260");
    EXPECT_EQ(portal.Portal150, 3260u);
    EXPECT_EQ(portal.Reserved18, 0xEEEEu) << "not written";
    const auto q = Requests(EXT_CC_QUERY, EXT_SC_QUERY_DISC_ISCSI_PORTAL);
    ASSERT_EQ(q.size(), 1u);
    // The target index travels to the driver as the request's instance, which is why it has to fit
    // that field.
    EXPECT_EQ(q[0].instance, 3u);
    EXPECT_EQ(q[0].reqLen, 154u);

    HX_DISC_NODE_PROPERTY node;
    std::memset(&node, 0xEE, sizeof node);
    ASSERT_EQ(HXGetDiscNodePropertyiSCSI(h, 0, 3, 0, &node), 0u);
    EXPECT_EQ(node.Node0, 3u);
    EXPECT_EQ(node.Node2, 4u) << "a session is active";
    // The entry's bytes from 0x9E, which is 158, land at node byte 6, a constant distance of 152.
    // Node byte 325 therefore comes from entry byte 477.
    EXPECT_EQ(std::memcmp(&node.TargetAddr, Bytes(&e3) + 0x9E, 320), 0) << "bytes 6-325 are the entry's";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(node.TargetName)), "iqn.2026-01.test:disk1");
    EXPECT_EQ(node.Node326, 1u);
    EXPECT_EQ(node.Node328, 1u);
    EXPECT_EQ(node.Node330, 4u);
    // A disabled entry is not logged in.
    ASSERT_EQ(HXGetDiscNodePropertyiSCSI(h, 0, 4, 0, &node), 0u);
    // The node record is used again without a new fill, so it still holds 1, 1 and 4 from the
    // active target. A field the call failed to write would keep its old value and show here.
    EXPECT_EQ(node.Node326, 0xFFFFu);
    EXPECT_EQ(node.Node328, 0xFFFFu);
    EXPECT_EQ(node.Node330, 0xFFFFu);
}

// Both calls combine a driver query with a read of the table entry. Each source is failed in turn,
// and the error must come back even when the other source delivered.
TEST_F(NodeTest, DiscoveredTargetFailuresAreNeverSuccess) {
    const HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    DDB_ENTRY active = Target("iqn.2026-01.test:disk1", 21);
    ASSERT_EQ(HXSetDDBEntry(h, &active, 3), 0u);
    HX_DISC_PORTAL_PROPERTY portal;
    std::memset(&portal, 0x77, sizeof portal);
    Answer(EXT_CC_QUERY, EXT_SC_QUERY_DISC_ISCSI_PORTAL, hxsim::drv::kBusy);
    EXPECT_EQ(HXGetDiscPortalPropertyiSCSI(h, 0, 3, 0, &portal), HX_STATUS_DEVICE_BUSY);
    // The record was filled with 0x77 bytes, so an untouched 16-bit field reads 0x7777.
    EXPECT_EQ(portal.Portal150, 0x7777u) << "untouched";
    // A failed driver query with a good entry read is still a failure.
    HX_DISC_NODE_PROPERTY node{};
    Answer(EXT_CC_QUERY, EXT_SC_QUERY_DISC_ISCSI_NODE, hxsim::drv::kBusy);
    EXPECT_EQ(HXGetDiscNodePropertyiSCSI(h, 0, 3, 0, &node), HX_STATUS_DEVICE_BUSY);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(node.TargetName)), "iqn.2026-01.test:disk1")
        << "what could be read is there";
    // The entry read failing.
    FailMailboxCommand(0x64);
    std::memset(&portal, 0x77, sizeof portal);
    EXPECT_NE(HXGetDiscPortalPropertyiSCSI(h, 0, 3, 0, &portal), 0u);
    // The entry read fails this time, and the portal record must again keep its fill.
    EXPECT_EQ(portal.ValidEntryCount, 0x7777u);
    // Indexes the driver's 16-bit instance cannot carry, and outside the table.
    sim().ClearJournal();
    // Cut to 16 bits, 0x10003 would become 3, which is a valid target here, and the caller would
    // get the data of the wrong one. The empty journal proves that the index is refused before a
    // request goes out.
    EXPECT_EQ(HXGetDiscNodePropertyiSCSI(h, 0, 0x10003, 0, &node), HX_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(sim().Journal().empty());
    // 600 does fit in 16 bits, so this index has to be caught by the limit of the table.
    EXPECT_NE(HXGetDiscPortalPropertyiSCSI(h, 0, 600, 0, &portal), 0u);
    EXPECT_EQ(HXGetDiscPortalPropertyiSCSI(h, 0, 3, 0, nullptr), HX_STATUS_INVALID_PARAMETER);
}

TEST_F(NodeTest, FirmwareStateWords) {
    const HX_UINT32 h = OpenModel("vne6c42");
    ASSERT_NE(h, 0u);
    HX_FW_STATE_PROPS s;
    std::memset(&s, 0xEE, sizeof s);
    ASSERT_EQ(HXGetHbaFWStateProps(h, &s), 0u);
    // Only the bits of 0x4F belong to the state. The made-up reply below sets register 1 to 0x1FF
    // and must come out as 0x4F.
    EXPECT_EQ(s.fwState, config_.fwStateRegister1 & 0x4F);
    EXPECT_EQ(s.dhcpState, 0x0Eu);
    EXPECT_EQ(s.linkStatus, 0x10u);
    EXPECT_EQ(s.flwDupLSpeed, 0x3A00u);
    for (auto b : s.Reserved) EXPECT_EQ(b, 0u);
    EXPECT_EQ(MailboxTraffic(), (std::vector<std::string>{"set:83:69", "get:83"}));

    // A zero register 3 must bring the three link and DHCP fields down to zero. The record still
    // holds the first call's values, so a field that was skipped would show.
    AnswerMailboxGet({{1, 0x1FF}, {3, 0}});
    ASSERT_EQ(HXGetHbaFWStateProps(h, &s), 0u);
    EXPECT_EQ(s.fwState, 0x4Fu);
    EXPECT_EQ(s.dhcpState, 0u);
    EXPECT_EQ(s.linkStatus, 0u);
    EXPECT_EQ(s.flwDupLSpeed, 0u);

    FailMailboxCommand(0x69);
    std::memset(&s, 0xEE, sizeof s);
    EXPECT_EQ(HXGetHbaFWStateProps(h, &s), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    // A failed call here clears the record. The boot time and MAC calls below differ: they leave
    // the caller's data as it was.
    EXPECT_EQ(s.fwState, 0u) << "left all zero";
    // This time the set itself fails, so the command never gets as far as a firmware answer.
    FailMailboxSet(0x69);
    EXPECT_NE(HXGetHbaFWStateProps(h, &s), 0u);
    EXPECT_EQ(HXGetHbaFWStateProps(h, nullptr), HX_STATUS_INVALID_PARAMETER);
}

// The start time is the current clock less the running time that the firmware reports in register
// 5 as seconds and register 6 as milliseconds.
TEST_F(NodeTest, FirmwareBootTime) {
    const HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    HX_FW_BOOT_TIME t{};
    ASSERT_EQ(HXGetFWBootTime(h, &t), 0u);
    // The firmware ran its history's length before the simulation started.
    const std::int64_t expected = static_cast<std::int64_t>(kClockStartMs / 1000) - hxsim::fw::kHistorySeconds;
    EXPECT_NEAR(static_cast<double>(t.Seconds), static_cast<double>(expected), 2.0);
    EXPECT_EQ(MailboxTraffic(), (std::vector<std::string>{"set:83:09", "get:83"}));

    // The clock is pinned at 1000000000.250 s. Less 100.500 s of running time that gives
    // 999999899.750 s, so the subtraction has to borrow one second for the milliseconds.
    hxm_osd_use_virtual_clock(1, 1000000000ull * 1000 + 250);
    AnswerMailboxGet({{5, 100}, {6, 500}});
    ASSERT_EQ(HXGetFWBootTime(h, &t), 0u);
    EXPECT_EQ(t.Seconds, 999999899u);
    EXPECT_EQ(t.Milliseconds, 750u);
    // A running time longer than the clock gives no start time.
    AnswerMailboxGet({{5, 2000000000u}, {6, 0}});
    t = {7, 7};
    EXPECT_EQ(HXGetFWBootTime(h, &t), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_EQ(t.Seconds, 7u);
    FailMailboxCommand(0x09);
    EXPECT_EQ(HXGetFWBootTime(h, &t), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_EQ(t.Seconds, 7u);
}

TEST_F(NodeTest, NetworkMacFromNvram) {
    HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    // Selectors 0 and 1 read places 0x400 apart. Selector 7 is out of range and reads the same
    // place as 0, and -1 reads 0x8000 above it.
    const struct {
        HX_INT32 selector;
        std::uint32_t offset;
        std::array<std::uint8_t, 6> mac;
    } cases[] = {
        {0, 0x1EE, hxsim::fw::NetworkMac(config_, 0)},
        {1, 0x5EE, hxsim::fw::NetworkMac(config_, 1)},
        {7, 0x1EE, hxsim::fw::NetworkMac(config_, 0)},
        {-1, 0x81EE, hxsim::fw::NetworkMac(config_, 0)},  // the NVRAM holds the one after it
    };
    for (const auto& c : cases) {
        // Each case needs an empty journal, since the check below expects exactly one offset.
        sim().ClearJournal();
        HX_UINT8 mac[6] = {};
        ASSERT_EQ(HXGetNetworkMac(h, c.selector, mac), 0u) << c.selector;
        EXPECT_EQ(MacText(mac), MacText(c.mac)) << c.selector;
        EXPECT_EQ(NvramOffsetsRead(), std::vector<std::uint32_t>{c.offset}) << c.selector;
    }
    // A refused read writes nothing and is not success.
    FailMailboxCommand(0x78);
    HX_UINT8 mac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(HXGetNetworkMac(h, 0, mac), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_EQ(mac[0], 1u);
    FailMailboxSet(0x78);
    EXPECT_NE(HXGetNetworkMac(h, 0, mac), 0u);
    EXPECT_EQ(mac[0], 1u);
    EXPECT_EQ(HXGetNetworkMac(h, 0, nullptr), HX_STATUS_INVALID_PARAMETER);

    h = OpenModel("vna6110");
    ASSERT_NE(h, 0u);
    // The array still holds 1 to 6 from the refused reads, so a matching address can only come
    // from this call. The older model keeps it at another offset, 0x1A.
    ASSERT_EQ(HXGetNetworkMac(h, -1, mac), 0u);
    EXPECT_EQ(MacText(mac), MacText(hxsim::fw::NetworkMac(config_, 0)));
    EXPECT_EQ(NvramOffsetsRead(), std::vector<std::uint32_t>{0x1A});
}

TEST_F(NodeTest, IscsiMacIsThePortalsAddress) {
    const HX_UINT32 h = OpenModel("vna6122");
    ASSERT_NE(h, 0u);
    HX_UINT8 mac[6] = {};
    ASSERT_EQ(HXGetiSCSIMac(h, mac), 0u);
    EXPECT_EQ(MacText(mac), MacText(config_.Mac()));
    HX_PORTAL_PROPERTY portal{};
    ASSERT_EQ(HXGetHbaDevicePortalPropertyiSCSI(h, 0, &portal), 0u);
    EXPECT_EQ(MacText(mac), MacText(portal.MACAddr));
    // Making the portal query busy also fails the MAC call, which shows that the address is taken
    // from that query. The caller's six bytes must survive.
    Answer(EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_PORTAL, hxsim::drv::kBusy);
    HX_UINT8 kept[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(HXGetiSCSIMac(h, kept), HX_STATUS_DEVICE_BUSY);
    EXPECT_EQ(kept[0], 9u);
}

}  // namespace
}  // namespace hxm::diagtest
