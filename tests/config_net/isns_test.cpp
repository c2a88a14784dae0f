// iSNS discovery through the public API against simulated adapters whose
// firmware queries a real isnsd on the loopback network: every portal once,
// the decoded records of the same answers, the caller's capacity, malformed
// messages made with fault rules, and the server configuration.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "config_net/isns_server.h"
#include "config_net/net_fixture.h"

namespace hxm::nettest {
namespace {

// Size of one record in bytes. The discovery exports take the array's room in bytes and not in
// records, so room for two is passed as 2 * kRecord.
constexpr std::size_t kRecord = sizeof(ISNS_TARGET);

// Builds the simulator setting {"isns": {"server": ..., "port": ...}}, which tells the simulated
// firmware which server to query.
nlohmann::json IsnsAt(const std::string& server, std::uint16_t port) {
    return {{"isns", {{"server", server}, {"port", port}}}};
}

// A server with two targets, the first with two portals.
class IsnsTest : public testing::Test {
protected:
    // The order matters: the daemon has to listen before isnsadm can register, and both targets
    // are registered before a port exists that could query them. A failed ASSERT here keeps the
    // test body from running.
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << server_.problem();
        ASSERT_TRUE(server_.Register({"entity=tgt-one", "target=iqn.2026-12.test.hxm:disk1,iscsi-alias=Disk1",
                                      "portal=127.0.0.1:3260", "portal=127.0.0.2:3261"}));
        ASSERT_TRUE(server_.Register({"entity=tgt-two", "target=iqn.2026-12.test.hxm:disk2", "portal=127.0.0.3:3260"}));
        // The daemon's port is a free one picked at run time, so it is taken from server_ and not
        // written down here.
        port_ = std::make_unique<NetPort>("vne6c42", IsnsAt("127.0.0.1", server_.port()));
        ASSERT_TRUE(port_->ok()) << port_->problem();
    }
    NetPort& port() { return *port_; }

    // Declared before port_, so the simulated adapter is destroyed first and the daemon it queries
    // is still up at that time.
    IsnsServer server_;
    std::unique_ptr<NetPort> port_;
};

std::string PortalText(const ISNS_PORTAL& p) {
    const auto* a = p.Address.IPAddress;
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]) + ":" + std::to_string(p.Port);
}

// name -> portals of the records.
std::multiset<std::string> Listing(const std::vector<ISNS_TARGET>& records, HX_UINT32 count) {
    // A multiset ignores the order of the answers but keeps repeats, so a portal listed twice
    // would make the comparison with kExpected fail.
    std::multiset<std::string> out;
    // The count can be larger than the array when the room was too small, so the loop stops at
    // whichever ends first.
    for (HX_UINT32 i = 0; i < count && i < records.size(); ++i)
        for (HX_UINT32 p = 0; p < records[i].PortalCount && p < 4; ++p)
            out.insert(std::string(records[i].Name) + " " + PortalText(records[i].Portals[p]));
    return out;
}

// One line per portal, so the same list fits both exports: two lines may come from one record with
// two portals or from two records with one each.
const std::multiset<std::string> kExpected = {"iqn.2026-12.test.hxm:disk1 127.0.0.1:3260",
                                              "iqn.2026-12.test.hxm:disk1 127.0.0.2:3261",
                                              "iqn.2026-12.test.hxm:disk2 127.0.0.3:3260"};

TEST_F(IsnsTest, RawMessagesListEveryPortalOnce) {
    // Room for more than the three expected records, so a surplus one would be counted and listed
    // instead of being lost to a full array.
    std::vector<ISNS_TARGET> records(8);
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetAlliSNSDiscoveredTargets_V2(port().h(), &count, records.data(),
                                               static_cast<HX_UINT32>(records.size() * kRecord)),
              0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Listing(records, count), kExpected);
    for (HX_UINT32 i = 0; i < count; ++i) {
        EXPECT_EQ(records[i].PortalCount, 1u);
        EXPECT_EQ(records[i].Portals[0].Address.Type, HX_IPADDR_TYPE_IPV4);
        // SetUp registers an alias for disk1 alone, and both of its records must carry it.
        if (std::string(records[i].Name).ends_with("disk1")) {
            EXPECT_STREQ(records[i].Alias, "Disk1");
        }
    }
    // One raw message per target, relayed as the server sent it, then the end.
    const auto sent = port().Sent_(EXT_CC_GET_DATA, EXT_SC_GET_ISNS_TARGET);
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        // The server's message starts at byte 288 of the reply and has a 12-byte header, which
        // makes 300 the least that can hold one. The function code is two bytes into that header,
        // in network byte order.
        ASSERT_GE(sent[i].reply.size(), 300u);
        EXPECT_EQ(sent[i].reply[0], 1);
        EXPECT_EQ(LoadBe16(sent[i].reply.data(), 288 + 2), 0x8002);  // DevAttrQryRsp
    }
    // A first byte of 0 says that no message follows, where the two replies before it had 1.
    EXPECT_EQ(sent[2].reply[0], 0);
    // The command for decoded records is a fallback and must not be sent while the raw messages
    // work.
    EXPECT_TRUE(port().Sent_(EXT_CC_GET_DATA, EXT_SC_GET_ISNS_TARGETS).empty());
}

TEST_F(IsnsTest, DecodedRecordsComeFromTheSameAnswers) {
    std::vector<ISNS_TARGET> records(4);
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetAlliSNSDiscoveredTargets(port().h(), &count, records.data(),
                                            static_cast<HX_UINT32>(records.size() * kRecord)),
              0u);
    // Here a record stands for a target and not for a portal: two records, with disk1 holding two
    // portals, give the same three lines as above.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(Listing(records, count), kExpected);
    // The order of the targets is not fixed, so the record is picked by its name.
    const ISNS_TARGET& one = std::string(records[0].Name).ends_with("disk1") ? records[0] : records[1];
    EXPECT_EQ(one.PortalCount, 2u);
    EXPECT_STREQ(one.Alias, "Disk1");

    // The second export falls back to these records when the raw messages
    // are refused, one record per portal.
    port().Fail(EXT_CC_GET_DATA, EXT_SC_GET_ISNS_TARGET, 1);
    std::vector<ISNS_TARGET> perPortal(4);
    // The two decoded records are spread out to one per portal, so the count goes from 2 to 3.
    ASSERT_EQ(HXGetAlliSNSDiscoveredTargets_V2(port().h(), &count, perPortal.data(),
                                               static_cast<HX_UINT32>(perPortal.size() * kRecord)),
              0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Listing(perPortal, count), kExpected);
    // After the refusal the device is marked as not supporting the raw messages.
    EXPECT_EQ(port().device().iSNS_V2_Supported, 0u);
}

// A server configured at an address of a simulated subnet is reached only
// through the configuration's network map, as the target logins are.
TEST_F(IsnsTest, AServerOnASimulatedSubnetIsReachedThroughTheNetworkMap) {
    // Drops the adapter from SetUp, since the test makes its own with other settings. The daemon
    // and its targets stay.
    port_.reset();
    const std::string isnsd = "127.0.0.1:" + std::to_string(server_.port());
    // The first rule names an address and a port and holds for that pair. The second names a /24
    // network without a port. Both lead to the daemon's real address and port on the loopback
    // network.
    const nlohmann::json network = {{"map",
                                     {{{"from", "10.20.0.7"}, {"port", 3205}, {"to", isnsd}},
                                      {{"from", "192.168.50.0/24"}, {"to", isnsd}}}}};
    // Today's answer for a server nobody can reach (no map at all).
    HX_UINT32 unreachable = 0;
    {
        NetPort lone("vne6c42", IsnsAt("192.168.50.4", 3205));
        ASSERT_TRUE(lone.ok()) << lone.problem();
        std::vector<ISNS_TARGET> records(4);
        HX_UINT32 count = 0;
        unreachable = HXGetAlliSNSDiscoveredTargets_V2(lone.h(), &count, records.data(),
                                                       static_cast<HX_UINT32>(records.size() * kRecord));
        ASSERT_NE(unreachable, 0u);
    }
    // For reached cases the three portals must come back; for the others the status must equal
    // unreachable.
    struct Case {
        const char* server;
        std::uint16_t port;
        bool reached;
    };
    const Case cases[] = {
        {"192.168.50.4", 3205, true},   // the subnet's rule keeps the port: the isnsd's
        {"10.20.0.7", 3205, true},      // a rule for that address and port
        {"10.20.0.7", 3206, false},     // that rule is for another port
        {"192.168.51.4", 3205, false},  // no rule
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + ":" + std::to_string(c.port));
        NetPort mapped("vne6c42", IsnsAt(c.server, c.port), network);
        ASSERT_TRUE(mapped.ok()) << mapped.problem();
        std::vector<ISNS_TARGET> records(8);
        HX_UINT32 count = 0;
        const HX_UINT32 rc = HXGetAlliSNSDiscoveredTargets_V2(mapped.h(), &count, records.data(),
                                                              static_cast<HX_UINT32>(records.size() * kRecord));
        const auto relayed = mapped.Sent_(EXT_CC_GET_DATA, EXT_SC_GET_ISNS_TARGET);
        // A query is expected whether or not the server can be reached, and relayed[0] is read
        // below, so an empty list has to stop the test here.
        ASSERT_FALSE(relayed.empty());
        if (c.reached) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(count, 3u);
            EXPECT_EQ(Listing(records, count), kExpected);
            ASSERT_EQ(relayed.size(), 3u);
            EXPECT_EQ(LoadBe16(relayed[0].reply.data(), 288 + 2), 0x8002) << "the server's DevAttrQryRsp";
        } else {
            EXPECT_EQ(rc, unreachable);
            EXPECT_EQ(count, 0u);
            // The first refusal ends the discovery: no second raw query follows it.
            EXPECT_EQ(relayed.size(), 1u);
            EXPECT_NE(relayed[0].status, 0u) << "the firmware refused the query";
        }
    }
}

TEST_F(IsnsTest, CapacitySmallerThanTheCount) {
    // Room for two; a third record's bytes lie after the array and must stay.
    std::vector<ISNS_TARGET> records(3);
    // The pattern shows both sides: the first name byte of records 0 and 1 must have changed, and
    // record 2 must still hold 0xA5 in all its bytes.
    std::memset(records.data(), 0xA5, records.size() * kRecord);
    HX_UINT32 count = 0;
    EXPECT_EQ(HXGetAlliSNSDiscoveredTargets_V2(port().h(), &count, records.data(), 2 * kRecord),
              HX_STATUS_BUFFER_TOO_SMALL);
    // All three portals are counted although two fit, which tells the caller how much room to
    // bring.
    EXPECT_EQ(count, 3u);
    EXPECT_NE(records[0].Name[0], static_cast<char>(0xA5));
    EXPECT_NE(records[1].Name[0], static_cast<char>(0xA5));
    const std::vector<std::uint8_t> guard(kRecord, 0xA5);
    EXPECT_EQ(std::memcmp(&records[2], guard.data(), kRecord), 0);

    // Fewer than 408 bytes: nothing is written at all.
    std::vector<std::uint8_t> small(407, 0x5A);
    count = 0;
    EXPECT_EQ(HXGetAlliSNSDiscoveredTargets_V2(port().h(), &count, reinterpret_cast<ISNS_TARGET*>(small.data()), 407),
              HX_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(small, std::vector<std::uint8_t>(407, 0x5A));

    // The first export refuses a batch that does not fit.
    std::vector<ISNS_TARGET> one(1);
    // The batch has two targets and the array has room for one.
    EXPECT_EQ(HXGetAlliSNSDiscoveredTargets(port().h(), &count, one.data(), kRecord), HX_STATUS_BUFFER_TOO_SMALL);
}

// A raw message answer of sub-code 15 made by a fault rule.
std::vector<std::uint8_t> RawAnswer(const std::vector<std::uint8_t>& message) {
    // Lays out a reply as the tests above read it: first byte 1 for a message that follows, the
    // message itself from byte 288. A longer message is cut to the 16384 bytes that are left, so
    // the one with 1000 portals loses its end while its length field still says 36036.
    std::vector<std::uint8_t> out(16672, 0);
    out[0] = 1;
    std::memcpy(out.data() + 288, message.data(), std::min<std::size_t>(message.size(), out.size() - 288));
    return out;
}

struct MessageBuilder {
    // Starts with four zero bytes, the status word for success, so payload.size() is already the
    // length the header needs.
    std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(4, 0);
    MessageBuilder& Tlv(std::uint32_t tag, std::vector<std::uint8_t> v) {
        // An offset and not a pointer, because resize may move the storage.
        const std::size_t at = payload.size();
        payload.resize(at + 8 + v.size());
        StoreBe32(payload.data(), at, tag);
        StoreBe32(payload.data(), at + 4, static_cast<std::uint32_t>(v.size()));
        if (!v.empty()) std::memcpy(payload.data() + at + 8, v.data(), v.size());
        return *this;
    }
    MessageBuilder& Name(const std::string& s) {
        std::vector<std::uint8_t> v(s.begin(), s.end());
        // Adds one to four zero bytes, so the name is always terminated and its length is a
        // multiple of four: "t" becomes 4 bytes.
        v.resize((s.size() + 4) & ~std::size_t{3}, 0);
        return Tlv(32, v);
    }
    // Address 10.0.0.last in the IPv4-mapped form, as tag 16.
    MessageBuilder& Portal(std::uint8_t last) {
        std::vector<std::uint8_t> a(16, 0);
        a[10] = a[11] = 0xFF;
        a[12] = 10, a[15] = last;
        return Tlv(16, a);
    }
    // Tag 17 carries the port as a four-byte number, although a port needs two.
    MessageBuilder& Port(std::uint32_t p) {
        std::vector<std::uint8_t> v(4);
        StoreBe32(v.data(), 0, p);
        return Tlv(17, v);
    }
    // Puts the 12 header bytes in front: version 1, the response function and the payload length.
    // The remaining header fields stay zero.
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> out(12 + payload.size());
        StoreBe16(out.data(), 0, 1);
        StoreBe16(out.data(), 2, 0x8002);
        StoreBe16(out.data(), 4, static_cast<std::uint16_t>(payload.size()));
        std::memcpy(out.data() + 12, payload.data(), payload.size());
        return out;
    }
};

TEST(IsnsMalformed, FaultRuleMessagesGetAClearStatusAndWriteNothingPastTheArray) {
    // A refused message expects a count of 0; the one that parses expects 1, and its port is
    // checked as well.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> message;
        HX_UINT32 status;
        HX_UINT32 count;
    };
    std::vector<Case> cases;
    {
        auto m = MessageBuilder().Name("t").Tlv(0, {}).Name("t").Portal(1).Port(3260).Bytes();
        // The last attribute is the port, 12 bytes of tag, length and value, so its length field
        // lies 8 bytes before the end.
        StoreBe32(m.data(), m.size() - 8, 0x00FFFF00);  // the port's length past the end
        cases.push_back({"length past the end", m, HX_STATUS_ISNS_TARGETS_ERROR, 0});
    }
    {
        MessageBuilder b;
        b.Name("t").Tlv(0, {}).Name("t");
        // The last address byte repeats after 256 portals, but the port number goes on rising, so
        // no two of them are the same.
        for (int i = 0; i < 1000; ++i) b.Portal(static_cast<std::uint8_t>(i)).Port(3260 + static_cast<std::uint32_t>(i));
        cases.push_back({"1000 portals", b.Bytes(), HX_STATUS_ISNS_TARGETS_ERROR, 0});
    }
    // The 77 comes before an address and belongs to no portal. The one record that results must
    // have port 3260, which the end of the loop checks.
    cases.push_back({"port before address", MessageBuilder().Name("t").Tlv(0, {}).Name("t").Port(77).Portal(5).Port(3260).Bytes(),
                     0, 1});
    cases.push_back({"no delimiter", MessageBuilder().Name("t").Name("t").Portal(1).Port(3260).Bytes(),
                     HX_STATUS_ISNS_TARGETS_ERROR, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing has to listen at this address, since the answers come from the rules below.
        NetPort port("vne6b42", IsnsAt("127.0.0.1", 1));
        ASSERT_TRUE(port.ok()) << port.problem();
        port.Answer(EXT_CC_GET_DATA, EXT_SC_GET_ISNS_TARGET, RawAnswer(c.message));
        // All zero, so the first byte says that the list has ended.
        port.Answer(EXT_CC_GET_DATA, EXT_SC_GET_ISNS_TARGET, std::vector<std::uint8_t>(16672, 0));
        std::vector<ISNS_TARGET> records(2);
        std::memset(records.data(), 0xA5, 2 * kRecord);
        // Starts at a value no case expects, so a call that left the count alone would be noticed.
        HX_UINT32 count = 99;
        // The capacity is one record while the vector has two; the second is the guard compared
        // below.
        EXPECT_EQ(HXGetAlliSNSDiscoveredTargets_V2(port.h(), &count, records.data(), kRecord), c.status);
        EXPECT_EQ(count, c.count);
        const std::vector<std::uint8_t> guard(kRecord, 0xA5);
        EXPECT_EQ(std::memcmp(&records[1], guard.data(), kRecord), 0);
        if (c.count == 1) {
            EXPECT_EQ(records[0].Portals[0].Port, 3260);
        }
    }
}

TEST(IsnsConfig, TheServerSetIsWhatTheFirmwareGets) {
    NetPort port("vne6c42");
    ASSERT_TRUE(port.ok()) << port.problem();
    featureMask2 = featureMask2.load() | 0x200;  // no address checks
    ISNS_DISCOVERY_CONFIG c;
    std::memset(&c, 0, sizeof c);
    c.Control0 = 1;
    c.Control1 = 0x22;
    c.Byte2 = 0x33;  // read only: not sent
    std::strcpy(c.Name, "isns-one");
    c.ServerAddress.IPAddress[0] = 127, c.ServerAddress.IPAddress[3] = 9;
    c.ServerPort = 0;
    c.Selector = 0x01;
    // Measured on the simulator's virtual clock: the set call has to wait at least 10.5 seconds
    // there.
    const std::uint64_t slept = hxm_osd_virtual_slept_ms();
    ASSERT_EQ(HXSet_iSNSDiscoveryConfig(port.h(), c), 0u);
    EXPECT_GE(hxm_osd_virtual_slept_ms() - slept, 10500u);
    const auto sent = port.Sent_(EXT_CC_SET_DATA, EXT_SC_SET_ISNS_CONFIG);
    ASSERT_EQ(sent.size(), 1u);
    const auto& fw = sent[0].data;
    ASSERT_EQ(fw.size(), 288u);
    EXPECT_EQ(fw[0], 1);
    EXPECT_EQ(fw[1], 0x22);
    // Byte2 was set to 0x33 above, and the firmware still gets 0.
    EXPECT_EQ(fw[2], 0);
    EXPECT_EQ(fw[4], 127);
    EXPECT_EQ(fw[7], 9);
    EXPECT_EQ(LoadLe16(fw.data(), 20), 0);
    EXPECT_EQ(LoadLe16(fw.data(), 24), 3205);  // port 0 means the standard port
    // The selector 0x01 arrives as 0x05, with bit 2 set in addition.
    EXPECT_EQ(fw[26], 0x05);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fw.data() + 28)), "isns-one");

    ISNS_DISCOVERY_CONFIG back;
    std::memset(&back, 0, sizeof back);
    // The selector is an input of the read: it has to turn up at byte 26 of the request, which is
    // checked below.
    back.Selector = 7;
    ASSERT_EQ(HXGet_iSNSDiscoveryConfig(port.h(), &back), 0u);
    EXPECT_STREQ(back.Name, "isns-one");
    // The standard port put in place of 0 is what is stored and read back.
    EXPECT_EQ(back.ServerPort, 3205);
    EXPECT_EQ(back.ServerAddress.IPAddress[3], 9);
    EXPECT_EQ(port.Sent_(EXT_CC_GET_DATA, EXT_SC_GET_ISNS_CONFIG).back().data[26], 7);
    EXPECT_EQ(HXGet_iSNSDiscoveryConfig(port.h(), nullptr), HX_STATUS_INVALID_PARAMETER);
}

TEST(IsnsConfig, ServerAddressesThePortCannotUseAreRefusedBeforeAnythingIsSent) {
    NetPort port("vne6c42");
    ASSERT_TRUE(port.ok()) << port.problem();
    ISCSI_INIT_FW fw;
    std::memset(&fw, 0, sizeof fw);
    ASSERT_EQ(HXGetInitFW(port.h(), &fw), 0u);
    ASSERT_EQ(fw.IPv4AddressState, HX_IP_STATE_VALID);
    // Loaded as big-endian numbers, so that the mask can be applied with plain arithmetic.
    const std::uint32_t a = LoadBe32(fw.IPAddress.IPAddress, 0);
    const std::uint32_t m = LoadBe32(fw.SubnetMask.IPAddress, 0);
    // With a mask of 0 the subnet size ~m + 1 would wrap to 0, and the next-subnet cases would
    // give the port's own network again.
    ASSERT_NE(m, 0u);
    ISNS_DISCOVERY_CONFIG c;
    std::memset(&c, 0, sizeof c);
    struct Case {
        std::uint32_t server;
        HX_UINT32 mask2;
        HX_UINT32 status;
    };
    const Case cases[] = {
        {a | ~m, 0, HX_STATUS_ISNS_IPV4_ADDR_INVALID},          // broadcast
        {a & m, 0, HX_STATUS_ISNS_IPV4_ADDR_INVALID},           // network
        {(a & m) + (~m + 1), 0, HX_STATUS_ISNS_IPV4_ADDR_INVALID},  // the next subnet
        {(a & m) + (~m + 1), 0x100, 0},                          // subnet check off
    };
    for (const Case& k : cases) {
        // Cleared for each case, so the count below belongs to this call alone: one request when
        // accepted, none when refused.
        port.sim().ClearJournal();
        // Assigned and not or-ed in, so a bit from an earlier case does not stay set.
        featureMask2 = kEnable6D42 | k.mask2;
        StoreBe32(c.ServerAddress.IPAddress, 0, k.server);
        EXPECT_EQ(HXSet_iSNSDiscoveryConfig(port.h(), c), k.status) << std::hex << k.server;
        EXPECT_EQ(port.Sent_(EXT_CC_SET_DATA, EXT_SC_SET_ISNS_CONFIG).size(), k.status == 0 ? 1u : 0u);
    }
    // An IPv6 server needs a valid IPv6 address.
    featureMask2 = kEnable6D42;
    c.ServerAddress.Type = HX_IPADDR_TYPE_IPV6;
    // The refusal can be expected only while none of the three IPv6 addresses is valid; otherwise
    // this part is skipped.
    if (fw.IPv6LinkLocalState != HX_IP_STATE_VALID && fw.IPv6Routable0State != HX_IP_STATE_VALID &&
        fw.IPv6Routable1State != HX_IP_STATE_VALID) {
        port.sim().ClearJournal();
        EXPECT_EQ(HXSet_iSNSDiscoveryConfig(port.h(), c), HX_STATUS_ISNS_IPV6_NOT_ACTIVE);
        EXPECT_TRUE(port.Sent_(EXT_CC_SET_DATA, EXT_SC_SET_ISNS_CONFIG).empty());
    }
}

TEST(IsnsConfig, AnUnreachableServerIsAFailure) {
    NetPort port("vne6c42", IsnsAt("10.9.9.9", 3205));  // not loopback, no mapping
    ASSERT_TRUE(port.ok()) << port.problem();
    std::vector<ISNS_TARGET> records(2);
    // Starts at 5 to show that a failed discovery sets the count to 0.
    HX_UINT32 count = 5;
    EXPECT_NE(HXGetAlliSNSDiscoveredTargets_V2(port.h(), &count, records.data(), 2 * kRecord), 0u);
    EXPECT_EQ(count, 0u);
    // No server configured: the firmware says iSNS is off, no targets.
    NetPort off("vne6c42");
    ASSERT_TRUE(off.ok()) << off.problem();
    // The count is 0 here too, so the status is what tells a server that cannot be reached from
    // iSNS being off.
    EXPECT_EQ(HXGetAlliSNSDiscoveredTargets_V2(off.h(), &count, records.data(), 2 * kRecord), 0u);
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace hxm::nettest
