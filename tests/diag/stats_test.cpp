// Statistics through the public API: the record form of every generation
// against the counters the simulated port keeps, counters that move with
// traffic, reset, model refusals, and failures that are never success.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "diag/diag_fixture.h"
#include "diag/stats_convert.h"
#include "sim/firmware/adapter.h"

namespace hxm::diagtest {
namespace {

namespace st = hxsim::fw::stats;

class StatsTest : public DiagTest {
protected:
    // Hands out the live counters of the simulated port by reference, so what a test adds here is
    // what the next API read reports. The cast is needed because the driver knows its devices only
    // by their base type.
    hxsim::fw::PortStatistics& Counters() {
        auto* adapter = dynamic_cast<hxsim::fw::Adapter*>(sim().driver().DeviceOf(0));
        EXPECT_NE(adapter, nullptr);
        return adapter->statistics();
    }
    // Session traffic as the port's sessions count it.
    void SessionTraffic() {
        // Leaves fixed totals for the tests to check: 3 PDUs sent with 3 * 560 = 1680 bytes, 5
        // received with 5 * 48 = 240 bytes, two SCSI commands of which one failed, one login and
        // one session error.
        auto& c = Counters();
        c.Login(true);
        for (int i = 0; i < 3; ++i) c.PduSent(48 + 512);
        for (int i = 0; i < 5; ++i) c.PduReceived(48);
        c.ScsiCommand(false, 4096, 0);
        c.ScsiCommand(true, 0, 0);
        c.SessionError();
    }
};

// The counters each generation's iSCSI read reports, as HX_ISCSI_STATS-like
// counter numbers: PDUs sent 0, received 1, bytes sent 2, received 3, SCSI
// commands 4, failed 5, logins 6, session errors 9.
struct FormCase {
    const char* model;
    const char* read;  // the export that reads the iSCSI counters
};

class StatsForms : public StatsTest, public testing::WithParamInterface<FormCase> {};

// Every branch reads its own record type and reduces it to the vector got, indexed by counter
// number. The checks after the branches can then be the same for all generations.
TEST_P(StatsForms, IscsiCountersArriveInTheCallersRecord) {
    const FormCase c = GetParam();
    const HX_UINT32 h = OpenModel(c.model);
    ASSERT_NE(h, 0u);
    SessionTraffic();
    std::vector<std::uint64_t> got;
    const std::string read = c.read;
    if (read == "iSCSI") {
        HX_ISCSI_STATS s;
        // The fill is what makes it possible to see that the call leaves a counter alone, as the
        // check of counter 13 does.
        std::memset(&s, 0xEE, sizeof s);
        ASSERT_EQ(HXGetStatisticsiSCSI(h, &s), 0u);
        for (unsigned i = 0; i < 35; ++i) got.push_back(LoadLe64(&s, 8 * i));
        EXPECT_EQ(got[13], 0xEEEEEEEEEEEEEEEEull) << "counter 13 stays as the caller set it";
    } else if (read == "extend") {
        HX_ISCSI_STATS_EXT s;
        std::memset(&s, 0xEE, sizeof s);
        ASSERT_EQ(HXGetStatisticsiSCSIExtend(h, &s), 0u);
        // The extended record is the passthru record slot by slot.
        const unsigned slot[] = {0, 1, 15, 16, 25, 26, 31};
        // The seven slots fill got[0] to got[6], so got[3], the bytes received, comes from slot
        // 16.
        for (unsigned k : slot) got.push_back(LoadLe64(&s, 8 * k));
        // Three more zeros bring the vector to ten entries and make index 9 exist. The session
        // errors from slot 34 then go there, while 7 and 8 stay zero and are not checked.
        got.insert(got.end(), {0, 0, 0});
        got[9] = LoadLe64(&s, 8 * 34);
        EXPECT_EQ(LoadLe64(&s, 8 * 38), 0xEEEEEEEEEEEEEEEEull) << "counter 38 stays as the caller set it";
    } else if (read == "6132") {
        HX_ISCSI_STATS_6132 s{};
        ASSERT_EQ(HXGetStatisticsiSCSI6132(h, &s), 0u);
        for (unsigned i = 0; i < 82; ++i) got.push_back(LoadLe64(&s, 8 * i));
    } else {
        HX_ISCSI_STATS_6B42 s{};
        ASSERT_EQ(HXGetStatisticsiSCSI6B42(h, &s), 0u);
        // The 82 counters take up the first 656 bytes. The 32-bit fields checked next lie beyond
        // them, at 688 and 692.
        for (unsigned i = 0; i < 82; ++i) got.push_back(LoadLe64(&s, 8 * i));
        EXPECT_EQ(LoadLe32(&s, 688), 1u) << "one session active";
        EXPECT_EQ(LoadLe32(&s, 692), 0u);
    }
    EXPECT_EQ(got[0], 3u);
    EXPECT_EQ(got[1], 5u);
    EXPECT_EQ(got[2], 3u * 560);
    EXPECT_EQ(got[3], 5u * 48);
    EXPECT_EQ(got[4], 2u);
    EXPECT_EQ(got[5], 1u);
    EXPECT_EQ(got[6], 1u);
    EXPECT_EQ(got[9], 1u);

    // What went to the adapter for it.
    const auto labels = Labels();
    // The same export takes different routes by model. On vna6110 it is one driver request with a
    // 288-byte record, while vna6122 sends a mailbox command and then fetches the reply.
    if (read == "iSCSI" && std::string(c.model) == "vna6110") {
        const auto reqs = Requests(EXT_CC_GET_DATA, EXT_SC_GET_STATISTICS_ISCSI);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].reqLen, 288u);
        EXPECT_EQ(reqs[0].respCapacity, 288u);
    } else if (read == "iSCSI" || read == "extend") {
        EXPECT_EQ(MailboxTraffic(), (std::vector<std::string>{"set:83:1e", "get:83"}));
        const auto sets = Requests(INT_CC_SET_DATA, 1);
        ASSERT_EQ(sets.size(), 1u);
        const auto data = Data(sets[0]);
        // The mailbox starts at byte 12 of this record, so register 1 is at 12 + 4 and register 2
        // at 12 + 8.
        EXPECT_EQ(LoadLe32(data.data(), 12 + 4), 0u) << "selector";
        EXPECT_EQ(data[12 + 8], 1u);
        const auto gets = Requests(INT_CC_GET_DATA, 1);
        ASSERT_EQ(gets.size(), 1u);
        // The get must ask for the 64 mailbox bytes and the 936 bytes of statistics behind them,
        // 1000 in all. With 64 alone there would be no room for the counters.
        EXPECT_EQ(LoadLe32(Data(gets[0]).data(), 4), 64u + 936u) << "DataLen";
    } else {
        const auto reqs = Requests(EXT_CC_GET_DATA, EXT_SC_GET_STATISTICS_EXT);
        ASSERT_EQ(reqs.size(), 1u);
        // Both forms expect 4096 bytes back, but the 6132 read sends no input buffer, whereas the
        // 6B42 read sends one of the full size.
        EXPECT_EQ(reqs[0].reqLen, read == "6132" ? 0u : 4096u);
        EXPECT_EQ(reqs[0].respCapacity, 4096u);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, StatsForms,
                         testing::Values(FormCase{"vna6110", "iSCSI"}, FormCase{"vna6122", "iSCSI"},
                                         FormCase{"vna6122", "extend"}, FormCase{"vna6132", "6132"},
                                         FormCase{"vne6b42", "6B42"}, FormCase{"vne6c42", "6B42"}),
                         [](const auto& info) { return std::string(info.param.model) + "_" + info.param.read; });

// The model has to be checked before anything is sent or written. The 0x5A fill shows a write to
// the record, and the journal shows a request.
TEST_F(StatsTest, ReadsOfAnotherModelAreRefusedAndLeaveTheRecord) {
    const HX_UINT32 h = OpenModel("vna6132");
    ASSERT_NE(h, 0u);
    HX_ISCSI_STATS s;
    std::memset(&s, 0x5A, sizeof s);
    HX_ISCSI_STATS_EXT e;
    std::memset(&e, 0x5A, sizeof e);
    HX_ISCSI_STATS_6B42 b;
    std::memset(&b, 0x5A, sizeof b);
    EXPECT_EQ(HXGetStatisticsiSCSI(h, &s), HX_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(HXGetStatisticsiSCSIExtend(h, &e), HX_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(HXGetStatisticsiSCSI6B42(h, &b), HX_STATUS_NOT_SUPPORTED);
    for (std::size_t i = 0; i < sizeof s; ++i) ASSERT_EQ(reinterpret_cast<std::uint8_t*>(&s)[i], 0x5A);
    for (std::size_t i = 0; i < sizeof b; ++i) ASSERT_EQ(reinterpret_cast<std::uint8_t*>(&b)[i], 0x5A);
    EXPECT_TRUE(sim().Journal().empty()) << "nothing is sent for a refused model";
    // Null records and bad handles.
    EXPECT_EQ(HXGetStatisticsiSCSI6132(h, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetStatisticsGen(h, nullptr), HX_STATUS_INVALID_PARAMETER);
    HX_ISCSI_STATS_6132 ok{};
    // 500 and 0 are both refused as handles, even though the record passed with them is valid.
    EXPECT_EQ(HXGetStatisticsiSCSI6132(500, &ok), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(HXGetStatisticsiSCSI6132(0, &ok), HX_STATUS_INVALID_HANDLE);
    EXPECT_TRUE(sim().Journal().empty());
}

// A listener on a free port of 127.0.0.1 for the pings to answer.
class Listener {
public:
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname reads back
    // which one it was. If a step fails port_ stays 0, which the test checks before going on. No
    // accept is needed, because the kernel completes connections to a listening socket by itself,
    // up to the backlog.
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST_F(StatsTest, GeneralCountersMoveWithTrafficAndResetReadsZero) {
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    // The adapter is told to direct its pings at the listener's port, so the listener must exist
    // before the open and stay alive until the ping is done.
    const HX_UINT32 h = OpenModel("vne6b42", {{"pingPort", listener.port()}});
    ASSERT_NE(h, 0u);
    HX_GEN_STATS before{};
    // The counters are compared as differences from this reading, so the test does not depend on
    // their starting at zero.
    ASSERT_EQ(HXGetStatisticsGen(h, &before), 0u);

    HX_DIAG_PING ping{};
    const std::uint8_t lo[4] = {127, 0, 0, 1};
    std::memcpy(ping.IPAddr.IPAddress, lo, 4);
    ASSERT_EQ(HXDiagPing(h, &ping, 0), 0u);
    ASSERT_EQ(HXPerformLoopBackTest(h, HX_LOOPBACK_INTERNAL), 0u);
    SessionTraffic();

    HX_GEN_STATS after{};
    ASSERT_EQ(HXGetStatisticsGen(h, &after), 0u);
    auto delta = [&](unsigned i) { return LoadLe64(&after, 8 * i) - LoadLe64(&before, 8 * i); };
    EXPECT_EQ(delta(st::kFramesSent), 1u + 1u + 3u);         // echo, loopback frame, PDUs
    EXPECT_EQ(delta(st::kFramesReceived), 1u + 1u + 5u);
    // The echo counts 64 bytes, the loopback frame 1024 and the three PDUs 1680, which makes 2768
    // sent. The received side is 64 + 1024 + 240 = 1328.
    EXPECT_EQ(delta(st::kBytesSent), 64u + 1024u + 3u * 560u);
    EXPECT_EQ(delta(st::kBytesReceived), 64u + 1024u + 5u * 48u);
    EXPECT_EQ(delta(st::kReceiveErrors), 0u);

    sim().ClearJournal();
    // A reset accepts a null record, yet a zeroed buffer of the full record size still goes to the
    // driver, as the checks of 64 and 288 bytes show.
    ASSERT_EQ(HXResetStatisticsGen(h, nullptr), 0u);
    ASSERT_EQ(HXResetStatisticsiSCSI(h, nullptr), 0u);
    const auto gen = Requests(EXT_CC_SET_DATA, EXT_SC_RST_STATISTICS_GEN);
    const auto iscsi = Requests(EXT_CC_SET_DATA, EXT_SC_RST_STATISTICS_ISCSI);
    ASSERT_EQ(gen.size(), 1u);
    ASSERT_EQ(iscsi.size(), 1u);
    EXPECT_EQ(Data(gen[0]), std::vector<std::uint8_t>(64, 0));
    EXPECT_EQ(Data(iscsi[0]), std::vector<std::uint8_t>(288, 0));

    HX_GEN_STATS cleared;
    // With 0xFF in every byte beforehand, a zero counter must have been written by the read.
    std::memset(&cleared, 0xFF, sizeof cleared);
    ASSERT_EQ(HXGetStatisticsGen(h, &cleared), 0u);
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(LoadLe64(&cleared, 8 * i), 0u) << i;
    HX_ISCSI_STATS_6B42 s;
    std::memset(&s, 0xFF, sizeof s);
    ASSERT_EQ(HXGetStatisticsiSCSI6B42(h, &s), 0u);
    for (unsigned i = 0; i < 82; ++i) EXPECT_EQ(LoadLe64(&s, 8 * i), 0u) << i;
}

TEST_F(StatsTest, FailedRequestsAreNeverSuccessAndLeaveTheRecord) {
    const HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    SessionTraffic();
    // Driver failures of each read and of the resets.
    Answer(EXT_CC_GET_DATA, EXT_SC_GET_STATISTICS_GEN, hxsim::drv::kBusy);
    HX_GEN_STATS g;
    std::memset(&g, 0x33, sizeof g);
    EXPECT_NE(HXGetStatisticsGen(h, &g), 0u);
    EXPECT_EQ(LoadLe64(&g, 0), 0x3333333333333333ull);
    Answer(EXT_CC_GET_DATA, EXT_SC_GET_STATISTICS_EXT, hxsim::drv::kBusy);
    HX_ISCSI_STATS_6B42 s;
    std::memset(&s, 0x33, sizeof s);
    EXPECT_EQ(HXGetStatisticsiSCSI6B42(h, &s), HX_STATUS_DEVICE_BUSY);
    EXPECT_EQ(LoadLe64(&s, 0), 0x3333333333333333ull);
    Answer(EXT_CC_SET_DATA, EXT_SC_RST_STATISTICS_ISCSI, hxsim::drv::kBusy);
    EXPECT_EQ(HXResetStatisticsiSCSI(h, nullptr), HX_STATUS_DEVICE_BUSY);
    // The counter is read straight from the simulated port, not through the API. It still shows
    // the three PDUs of SessionTraffic.
    EXPECT_EQ(Counters().Iscsi(st::kPdusSent), 3u) << "the failed reset cleared nothing";
    // A reply too short to fill the record.
    Answer(EXT_CC_GET_DATA, EXT_SC_GET_STATISTICS_EXT, 0, std::vector<std::uint8_t>(100, 1));
    // The driver reports success here but delivers only 100 of the 4096 bytes. The length has to
    // be checked before converting, or the record would be filled from data that never arrived.
    EXPECT_EQ(HXGetStatisticsiSCSI6B42(h, &s), HX_STATUS_DATA_UNDERRUN);
    EXPECT_EQ(LoadLe64(&s, 0), 0x3333333333333333ull);
}

TEST_F(StatsTest, AStatisticsCommandThatWasNotSentIsNotAnsweredByAnEarlierReply) {
    const HX_UINT32 h = OpenModel("vna6122");
    ASSERT_NE(h, 0u);
    SessionTraffic();
    HX_ISCSI_STATS first{};
    ASSERT_EQ(HXGetStatisticsiSCSI(h, &first), 0u);  // leaves its reply in the mailbox
    sim().ClearJournal();
    // The first read left valid statistics in the mailbox. If a get followed the failed set, it
    // would fetch those and pass them off as a fresh answer.
    FailMailboxSet(0x1E);
    HX_ISCSI_STATS s;
    std::memset(&s, 0x44, sizeof s);
    EXPECT_NE(HXGetStatisticsiSCSI(h, &s), 0u);
    EXPECT_EQ(LoadLe64(&s, 0), 0x4444444444444444ull);
    EXPECT_EQ(MailboxTraffic(), std::vector<std::string>{"set:83:1e"}) << "no get after the failed set";
    // The firmware refusing the command is a failure too.
    FailMailboxCommand(0x1E);
    HX_ISCSI_STATS_EXT e;
    std::memset(&e, 0x44, sizeof e);
    // In this case the set goes through and the firmware refuses the command, so the error has to
    // be found in the reply.
    EXPECT_EQ(HXGetStatisticsiSCSIExtend(h, &e), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_EQ(LoadLe64(&e, 0), 0x4444444444444444ull);
}

// The conversions of the firmware's big-endian records, field by field.
TEST(StatsConvert, SlotsBytesAndWordsLandWhereTheyBelong) {
    // One buffer feeds both older conversions. It holds 131 slots of 8 bytes, and each value is
    // placed in a slot of its own so that a mix-up of slots changes a result.
    std::vector<std::uint8_t> fw(1048, 0);
    const std::uint8_t slot[8] = {0, 0, 0, 0, 0, 0, 0x01, 0x02};
    // Slot 3 is counter 3 in the 6110 form. The same number is stored in slot 16 further down for
    // the 6122 form, so both conversions must give 0x0102 from different places.
    std::memcpy(fw.data() + 8 * 3, slot, 8);
    fw[8 * 40] = 0x01;
    fw[8 * 41] = 0x02;
    fw[8 * 42] = 0x03;
    fw[8 * 47] = 0x11;
    fw[8 * 48] = 0x22;
    StoreBe16(fw.data(), 8 * 49, 0x1111);
    StoreBe16(fw.data(), 8 * 50, 0x2222);
    StoreBe16(fw.data(), 8 * 53, 0xAAAA);
    StoreBe16(fw.data(), 8 * 54, 0xBBBB);
    fw[8 * 55] = 0x55;
    fw[8 * 56] = 0x66;
    std::memcpy(fw.data() + 8 * 16, slot, 8);  // counter 3 of the 0x6122 form

    HX_ISCSI_STATS a{};
    ConvertIscsiStats6110(fw.data(), &a);
    EXPECT_EQ(LoadLe64(&a, 8 * 3), 0x0102u);
    HX_ISCSI_STATS b{};
    ConvertIscsiStats6122(fw.data(), &b);
    EXPECT_EQ(LoadLe64(&b, 8 * 3), 0x0102u);
    // Slots 40 to 42 each give one byte, the first being the highest: 1, 2, 3 become 0x010203.
    EXPECT_EQ(LoadLe64(&b, 8 * 15), 0x010203u);
    // The order is reversed here: slot 48 supplies the high byte, so 0x11 and 0x22 become 0x2211.
    // The words of slots 49 and 50 are joined the same way, the later one on top.
    EXPECT_EQ(LoadLe64(&b, 8 * 20), 0x2211u);
    EXPECT_EQ(LoadLe64(&b, 8 * 21), 0x22221111u);
    // Slots 53 and 54 go back to the first one on top, and so do the bytes of slots 55 and 56.
    // Using one order for all the pairs would break half of these checks.
    EXPECT_EQ(LoadLe64(&b, 8 * 23), 0xAAAABBBBu);
    EXPECT_EQ(LoadLe64(&b, 8 * 24), 0x5566u);

    std::vector<std::uint8_t> ext(4096, 0);
    // Slot 81 is the last of the 82 counters, so this catches a conversion loop that stops too
    // early.
    std::memcpy(ext.data() + 8 * 81, slot, 8);
    const std::uint8_t five[4] = {0, 0, 0, 5};
    std::memcpy(ext.data() + 688, five, 4);
    std::memcpy(ext.data() + 656, five, 4);
    ext[672 + 7] = 9;
    HX_ISCSI_STATS_6B42 c{};
    ConvertIscsiStats6B42(ext.data(), &c);
    EXPECT_EQ(LoadLe64(&c, 8 * 81), 0x0102u);
    EXPECT_EQ(LoadLe32(&c, 688), 5u);
    // Swapped as one 64-bit value, the 5 stored at 688 would turn up at 692 and leave 688 zero.
    // Each half has to be swapped on its own.
    EXPECT_EQ(LoadLe32(&c, 692), 0u) << "a 32-bit field keeps to its own four bytes";
    EXPECT_EQ(LoadLe32(&c, 656), 5u);
    EXPECT_EQ(LoadLe64(&c, 672), 9u);
    HX_ISCSI_STATS_6132 d{};
    ConvertIscsiStats6132(ext.data(), &d);
    EXPECT_EQ(LoadLe64(&d, 8 * 81), 0x0102u);
}

}  // namespace
}  // namespace hxm::diagtest
