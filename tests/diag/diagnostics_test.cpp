// Diagnostics through the public API: ping with a real reachability check on
// the loopback network, loopback tests of both series, beaconing, adapter
// reset and the mini-dump settings; what went to the adapter for each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "diag/diag_fixture.h"
#include "diag/diag_records.h"
#include "support/trace_capture.h"

namespace hxm::diagtest {
namespace {

// A TCP listener on a free port of a loopback address; counts the
// connections it accepted.
class Listener {
public:
    // The zeroed sin_port asks the kernel to pick a free port, which getsockname then reads back.
    // If bind, listen or getsockname fails, port_ stays 0, so tests assert a nonzero port before
    // they rely on a listener. The socket must be non-blocking for Accepted() to work.
    explicit Listener(const char* address = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(fd_); }
    std::uint16_t port() const { return port_; }
    // Drains the accept queue and returns the connections that arrived since the previous call,
    // not a running total. The loop ends when accept returns -1 on the empty queue; with a
    // blocking socket it would hang there instead.
    int Accepted() {
        int n = 0;
        for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; ++n) close(c);
        return n;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nobody listens on.
std::uint16_t ClosedPort() {
    // Letting the kernel assign the port and then releasing it gives a number that is valid but
    // has no listener, so a ping to it is sent and stays unanswered.
    Listener l;
    return l.port();  // closed again when l goes
}

// Tries IPv4 first: inet_pton returns 1 only when the text parses in that family, so "::1" falls
// through to the IPv6 branch. The struct starts zeroed, so an IPv4 address fills 4 of the 16
// address bytes and leaves the other 12 zero, which the first ping test checks on the wire.
HX_DIAG_PING Ping(const char* text, HX_UINT16 option = 0) {
    HX_DIAG_PING p{};
    if (inet_pton(AF_INET, text, p.IPAddr.IPAddress) == 1) {
        p.IPAddr.Type = HX_IPADDR_TYPE_IPV4;
    } else {
        inet_pton(AF_INET6, text, p.IPAddr.IPAddress);
        p.IPAddr.Type = HX_IPADDR_TYPE_IPV6;
    }
    p.PingOption = option;
    return p;
}

TEST_F(DiagTest, PingIsAnsweredOnlyByAnAddressThatAnswers) {
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    // The adapter is simulated, but its echo becomes a TCP connection to pingPort. An accepted
    // connection on the listener is therefore the proof that an address answered.
    const HX_UINT32 h = OpenModel("vne6b42", {{"pingPort", listener.port()}});
    ASSERT_NE(h, 0u);

    const HX_DIAG_PING answers = Ping("127.0.0.1", 0x0203);
    // The last argument is nonzero on purpose. For IPv6 it ends up at offset 22 of the request, so
    // finding 0 there below shows that it is dropped for IPv4.
    EXPECT_EQ(HXDiagPing(h, &answers, 0x10), 0u);
    EXPECT_EQ(listener.Accepted(), 1) << "the echo really reached the address";
    auto pings = Requests(INT_CC_DIAG_PING, 0);
    ASSERT_EQ(pings.size(), 1u);
    // The 24 bytes hold the address in 0 to 15, the address type at 16 (0 for IPv4, 1 for IPv6),
    // the ping option at 20 and the IPv6 option at 22. The option 0x0203 has two different bytes,
    // so a swapped byte order would show.
    const auto sent = Data(pings[0]);
    ASSERT_EQ(sent.size(), 24u);
    EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 16),
              (std::vector<std::uint8_t>{127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(LoadLe16(sent.data(), 16), 0u);
    EXPECT_EQ(LoadLe16(sent.data(), 20), 0x0203u);
    EXPECT_EQ(LoadLe16(sent.data(), 22), 0u) << "no IPv6 option for IPv4";

    // Another loopback address where nothing listens at that port.
    sim().ClearJournal();
    const HX_DIAG_PING silent = Ping("127.0.0.9");
    EXPECT_EQ(HXDiagPing(h, &silent, 0), HX_STATUS_DEVICE_NOT_FOUND);
    pings = Requests(INT_CC_DIAG_PING, 0);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].detailStatus, 2u) << "sent, no answer";

    // An address of no loopback network, not mapped: unreachable, nothing sent.
    sim().ClearJournal();
    const HX_DIAG_PING away = Ping("192.0.2.7");
    EXPECT_EQ(HXDiagPing(h, &away, 0), HX_STATUS_DEVICE_NOT_FOUND);
    pings = Requests(INT_CC_DIAG_PING, 0);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].detailStatus, 1u) << "unreachable";
    // The listener was drained after the first ping, so 0 here covers both later pings: neither
    // one was wrongly delivered to it.
    EXPECT_EQ(listener.Accepted(), 0);

    EXPECT_EQ(HXDiagPing(h, nullptr, 0), HX_STATUS_INVALID_PARAMETER);
}

// Addresses of the simulated subnets are reached only through the
// configuration's network map, as the logins are.
TEST_F(DiagTest, PingOfASubnetAddressGoesWhereTheNetworkMapSays) {
    // Both listeners are open at once on the same address, so their ports differ. Which of them
    // accepts tells which map rule was applied.
    Listener subnet, host;
    ASSERT_NE(subnet.port(), 0);
    ASSERT_NE(host.port(), 0);
    // The first rule names its own target port and so leads to host. The /24 rule names none, so
    // the ping keeps pingPort and arrives at subnet. The middle rule matches only port 3260 and
    // must not catch a ping.
    const nlohmann::json network = {
        {"map",
         {{{"from", "10.30.0.5"}, {"to", "127.0.0.1:" + std::to_string(host.port())}},
          {{"from", "10.30.0.6"}, {"port", 3260}, {"to", "127.0.0.1"}},  // another port than the ping's
          {{"from", "192.168.60.0/24"}, {"to", "127.0.0.1"}}}}};
    const HX_UINT32 h = OpenModel("vne6b42", {{"pingPort", subnet.port()}}, {}, network);
    ASSERT_NE(h, 0u);
    struct Case {
        const char* address;
        HX_UINT32 status;
        std::uint32_t detail;  // of the journal's reply
        int subnetAccepts, hostAccepts;
    };
    const Case cases[] = {
        {"192.168.60.9", 0, 0, 1, 0},                         // the subnet's rule, at the pingPort
        {"10.30.0.5", 0, 0, 0, 1},                            // a rule's own endpoint
        {"10.30.0.6", HX_STATUS_DEVICE_NOT_FOUND, 1, 0, 0},  // that rule is for another port
        {"192.168.61.9", HX_STATUS_DEVICE_NOT_FOUND, 1, 0, 0},  // no rule
    };
    // Accepted() empties both queues in each round, so the expected counts are per case and do not
    // add up. The journal is cleared for the same reason.
    for (const Case& c : cases) {
        sim().ClearJournal();
        const HX_DIAG_PING p = Ping(c.address);
        EXPECT_EQ(HXDiagPing(h, &p, 0), c.status) << c.address;
        const auto pings = Requests(INT_CC_DIAG_PING, 0);
        ASSERT_EQ(pings.size(), 1u);
        EXPECT_EQ(pings[0].detailStatus, c.detail) << c.address;
        EXPECT_EQ(subnet.Accepted(), c.subnetAccepts) << c.address;
        EXPECT_EQ(host.Accepted(), c.hostAccepts) << c.address;
    }
}

TEST_F(DiagTest, PingOfIpv6CarriesTheWholeAddressAndTheOption) {
    // The closed port makes this ping fail after it was sent, hence detail 2 at the end and not 1
    // for unreachable.
    const HX_UINT32 h = OpenModel("vne6c42", {{"pingPort", ClosedPort()}});
    ASSERT_NE(h, 0u);
    const HX_DIAG_PING p = Ping("::1", 7);
    EXPECT_EQ(HXDiagPing(h, &p, 0x12340), HX_STATUS_DEVICE_NOT_FOUND);
    const auto pings = Requests(INT_CC_DIAG_PING, 0);
    ASSERT_EQ(pings.size(), 1u);
    const auto sent = Data(pings[0]);
    // The address travels in network byte order, so the single 1 of "::1" is the last of the 16
    // bytes.
    EXPECT_EQ(sent[15], 1u);
    EXPECT_EQ(LoadLe16(sent.data(), 16), 1u);
    EXPECT_EQ(LoadLe16(sent.data(), 20), 7u);
    // 0x12340 cut to 16 bits is 0x2340, and setting bit 0 gives 0x2341.
    EXPECT_EQ(LoadLe16(sent.data(), 22), 0x2341u) << "low 16 bits with bit 0 set";
    EXPECT_EQ(pings[0].detailStatus, 2u);
}

// One row of the table below: plug sets the simulated port's loopbackPlug, want is the status
// expected from the API, and pauseMs is the virtual time the call may spend sleeping, compared
// exactly.
struct LoopbackCase {
    const char* model;
    HX_UINT32 type;
    bool plug;
    HX_UINT32 want;
    std::uint64_t pauseMs;
};

class Loopback : public DiagTest, public testing::WithParamInterface<LoopbackCase> {};

TEST_P(Loopback, PassesOrFailsAsThePortDoes) {
    const LoopbackCase c = GetParam();
    const HX_UINT32 h = OpenModel(c.model, {{"loopbackPlug", c.plug}});
    ASSERT_NE(h, 0u);
    // The counter keeps running over the life of the process, so only the difference around the
    // call says how long this test paused. The time is virtual, so the 10100 ms rows do not slow
    // the run.
    const std::uint64_t slept = hxm_osd_virtual_slept_ms();
    EXPECT_EQ(HXPerformLoopBackTest(h, c.type), c.want);
    EXPECT_EQ(hxm_osd_virtual_slept_ms() - slept, c.pauseMs);
    if (Gen2()) {
        const auto tests = Requests(INT_CC_DIAG_TEST, 0);
        ASSERT_EQ(tests.size(), 1u);
        const auto sent = Data(tests[0]);
        ASSERT_EQ(sent.size(), 128u);
        EXPECT_EQ(LoadLe32(sent.data(), 0), 0x75u);
        // The row with type 5 exercises this: 7 is what must be sent for it.
        EXPECT_EQ(LoadLe32(sent.data(), 4), c.type == 8 ? 8u : 7u) << "any type but 8 runs internal";
    } else {
        // On the first series the test is a mailbox command that is set and then read back, and
        // nothing else may pass through the mailbox.
        EXPECT_EQ(MailboxTraffic(), (std::vector<std::string>{"set:83:75", "get:83"}));
        const auto set = Data(Requests(INT_CC_SET_DATA, 1).at(0));
        EXPECT_EQ(set[12 + 4], c.type & 0xFF);
        // The flag needs both a low byte of 8 and bit 16. Type 0x10008 gives 1, while 0x10007 has
        // the bit but the wrong low byte and gives 0.
        EXPECT_EQ(set[12 + 28], (c.type & 0xFF) == 8 && (c.type & 0x10000) != 0 ? 1u : 0u);
    }
}

// Only the later series' internal tests pause. Type 8 passes or fails with the plug and pauses on
// neither series.
INSTANTIATE_TEST_SUITE_P(
    Cases, Loopback,
    testing::Values(LoopbackCase{"vne6b42", 7, false, 0, 10100}, LoopbackCase{"vne6b42", 5, false, 0, 10100},
                    LoopbackCase{"vne6b42", 8, true, 0, 0},
                    LoopbackCase{"vne6b42", 8, false, HX_STATUS_GET_PASSTHRU_FAILED, 0},
                    LoopbackCase{"vna6132", 7, false, 0, 0}, LoopbackCase{"vna6132", 0x10008, true, 0, 0},
                    LoopbackCase{"vna6132", 0x10007, true, 0, 0},
                    LoopbackCase{"vna6110", 8, false, HX_STATUS_GET_PASSTHRU_FAILED, 0}),
    [](const auto& info) {
        // Test names must be unique and may hold only letters, digits and underscores. The type is
        // printed in decimal, so 0x10008 becomes "vna6132_type65544_plug"; the suffix keeps the
        // two type 8 rows of vne6b42 apart.
        return std::string(info.param.model) + "_type" + std::to_string(info.param.type) +
               (info.param.plug ? "_plug" : "");
    });

TEST_F(DiagTest, LoopbackFailureCodesAndATestNeverStarted) {
    HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    // The driver's failure codes: 0 to 4 a failed test, others an old driver.
    for (const auto& [code, want] : std::vector<std::pair<std::uint32_t, HX_UINT32>>{
             {2, HX_STATUS_GET_PASSTHRU_FAILED}, {4, HX_STATUS_GET_PASSTHRU_FAILED}, {9, HX_STATUS_DRIVER_NOT_SUPPORTED}}) {
        // The reply echoes the command at 0, carries a status at 32 and the failure code at 36.
        // The driver status given to Answer is 0, so the failure has to be found inside the reply.
        std::vector<std::uint8_t> reply(128, 0);
        StoreLe32(reply.data(), 0, 0x75);
        StoreLe32(reply.data(), 32, 0x4005);
        StoreLe32(reply.data(), 36, code);
        Answer(INT_CC_DIAG_TEST, 0, 0, reply);
        const std::uint64_t slept = hxm_osd_virtual_slept_ms();
        EXPECT_EQ(HXPerformLoopBackTest(h, 7), want) << code;
        // The pause belongs to codes 2 and 4 although the test failed; the unsupported driver
        // (code 9) is reported without any wait.
        EXPECT_EQ(hxm_osd_virtual_slept_ms() - slept, want == HX_STATUS_DRIVER_NOT_SUPPORTED ? 0u : 10100u);
    }

    // First series: a mailbox command that never reached the firmware is not
    // read back, so an earlier reply cannot pass for a passed test.
    h = OpenModel("vna6132");
    ASSERT_NE(h, 0u);
    HX_FW_STATE_PROPS state{};
    ASSERT_EQ(HXGetHbaFWStateProps(h, &state), 0u);  // a good reply stays in the mailbox
    sim().ClearJournal();
    FailMailboxSet(0x75);
    EXPECT_NE(HXPerformLoopBackTest(h, 7), 0u);
    EXPECT_EQ(MailboxTraffic(), std::vector<std::string>{"set:83:75"});
    // Here the command does reach the firmware and comes back with an error, in contrast to the
    // failed set above.
    FailMailboxCommand(0x75, 3);
    EXPECT_EQ(HXPerformLoopBackTest(h, 7), HX_STATUS_GET_PASSTHRU_FAILED);
}

TEST_F(DiagTest, BeaconOnLaterSeriesOnly) {
    HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(HXSetBeaconing(h, 1), 0u);
    EXPECT_EQ(HXSetBeaconing(h, 0), 0u);
    const auto tests = Requests(INT_CC_DIAG_TEST, 0);
    ASSERT_EQ(tests.size(), 2u);
    // Both directions use the same command word; the word at 16 tells them apart, 14 for on and 13
    // for off.
    EXPECT_EQ(LoadLe32(Data(tests[0]).data(), 0), 0x125u);
    EXPECT_EQ(LoadLe32(Data(tests[0]).data(), 16), 14u);
    EXPECT_EQ(LoadLe32(Data(tests[1]).data(), 16), 13u);
    // The firmware's refusals.
    for (const auto& [code, want] : std::vector<std::pair<std::uint32_t, HX_UINT32>>{
             {0x4003, HX_STATUS_GET_PASSTHRU_FAILED}, {0x4005, HX_STATUS_GET_PASSTHRU_FAILED},
             {0x4006, HX_STATUS_INVALID_PARAMETER}, {0x4001, HX_STATUS_DRIVER_NOT_SUPPORTED}}) {
        // As in the loopback replies, 0x4005 at 32 marks a failure and the word at 36 gives the
        // reason, which decides the status. 0x4005 as a reason is a separate value from the one at
        // 32.
        std::vector<std::uint8_t> reply(128, 0);
        StoreLe32(reply.data(), 32, 0x4005);
        StoreLe32(reply.data(), 36, code);
        Answer(INT_CC_DIAG_TEST, 0, 0, reply);
        EXPECT_EQ(HXSetBeaconing(h, 1), want) << std::hex << code;
    }
    h = OpenModel("vna6122");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(HXSetBeaconing(h, 1), HX_STATUS_MODEL_NOT_SUPPORTED);
    // The refused call must not send a test. This relies on OpenModel starting with an empty
    // journal, since the first adapter logged several such requests.
    EXPECT_TRUE(Requests(INT_CC_DIAG_TEST).empty());
}

TEST_F(DiagTest, ResetRestartsTheFirmwareAndKeepsTheSavedSettings) {
    const HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    ISCSI_INIT_FW fw{};
    // Reads the current block first and changes only the address, so the set that follows does not
    // overwrite other settings with zeros.
    ASSERT_EQ(HXGetInitFW(h, &fw), 0u);
    const std::uint8_t address[4] = {192, 168, 77, 5};
    std::memcpy(fw.IPAddress.IPAddress, address, 4);
    ASSERT_EQ(HXSetInitFW(h, &fw), 0u);
    ISCSI_INIT_FW savedBefore{};
    // Taken after the set and before the resets, so the comparison below isolates what the resets
    // do to flash.
    ASSERT_EQ(HXGetInitFWFlash(h, &savedBefore), 0u);

    sim().ClearJournal();
    const HX_UINT32 option = 0x12;
    EXPECT_EQ(HXResetHBA(h, &option), 0u);
    EXPECT_EQ(HXResetHBA(h, nullptr), 0u);
    const auto resets = Requests(INT_CC_HBA_RESET, 0);
    ASSERT_EQ(resets.size(), 2u);
    // The option is sent little-endian at the start of an 8-byte block. A null option is legal and
    // sends the same block filled with zeros.
    EXPECT_EQ(Data(resets[0]), (std::vector<std::uint8_t>{0x12, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Data(resets[1]), std::vector<std::uint8_t>(8, 0));

    // Both structs start zeroed, as savedBefore did, so bytes the API leaves alone compare equal
    // in the memcmp over the whole struct.
    ISCSI_INIT_FW savedAfter{}, running{};
    ASSERT_EQ(HXGetInitFWFlash(h, &savedAfter), 0u);
    ASSERT_EQ(HXGetInitFW(h, &running), 0u);
    EXPECT_EQ(std::memcmp(&savedBefore, &savedAfter, sizeof savedAfter), 0) << "the saved block is untouched";
    EXPECT_EQ(std::memcmp(running.IPAddress.IPAddress, address, 4), 0) << "the firmware runs what was saved";

    Answer(INT_CC_HBA_RESET, 0, hxsim::drv::kBusy);
    EXPECT_EQ(HXResetHBA(h, nullptr), HX_STATUS_DEVICE_BUSY);
}

TEST_F(DiagTest, MiniDumpSettingsAndCapture) {
    HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    HX_MINIDUMP_CONFIG set{};
    set.ConfigWord0 = 0x11;
    set.ConfigWord1 = 0x2233;
    set.Reserved[0] = 0xFFFFFFFF;  // never sent
    EXPECT_EQ(HXISetMiniDumpConfig(h, &set), 0u);
    HX_MINIDUMP_CONFIG got;
    // The fill pattern makes the zero checks on Reserved meaningful: they pass only if the call
    // itself writes those fields.
    std::memset(&got, 0xAB, sizeof got);
    EXPECT_EQ(HXIGetMiniDumpConfig(h, &got), 0u);
    EXPECT_EQ(got.ConfigWord0, 0x11u);
    EXPECT_EQ(got.ConfigWord1, 0x2233u);
    EXPECT_EQ(got.Reserved[0], 0u);
    EXPECT_EQ(got.Reserved[1], 0u);
    const auto sets = Requests(INT_CC_SET_MINIDUMP_CONFIG, 0);
    ASSERT_EQ(sets.size(), 1u);
    // Four little-endian words: 0x2233 appears as 33 22, and the last two stay zero although
    // Reserved[0] was set in the input.
    EXPECT_EQ(Data(sets[0]), (std::vector<std::uint8_t>{0x11, 0, 0, 0, 0x33, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(HXInternalCmdHbaMiniDump(h), 0u);
    EXPECT_EQ(Requests(INT_CC_CREATE_FW_MINIDUMP, 0).size(), 1u);
    EXPECT_EQ(HXIGetMiniDumpConfig(h, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXIGetMiniDumpConfig(200, &got), HX_STATUS_INVALID_HANDLE);

    // First series: refused before anything is sent or the mutex is taken.
    h = OpenModel("vna6132");
    ASSERT_NE(h, 0u);
    // Created after OpenModel, so the captured lines come from the three refused calls alone.
    test::TraceCapture trace;
    EXPECT_EQ(HXIGetMiniDumpConfig(h, &got), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_EQ(HXISetMiniDumpConfig(h, &set), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_EQ(HXInternalCmdHbaMiniDump(h), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_TRUE(sim().Journal().empty());
    const auto lines = trace.Lines();
    // Even a refused call must leave its exit line, with the status in hex and its text, so the
    // match is on the complete line.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Exit: HXIGetMiniDumpConfig: ret = 2000009b (Feature not supported on this HBA model)\n"),
              lines.end());
}

}  // namespace
}  // namespace hxm::diagtest
