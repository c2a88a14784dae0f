// Several processes watching one adapter port served by hxsimd: every event
// reaches each of them once and in order, an instance that fell behind by
// more than the ring is told so, the eleventh is refused, one leaving does
// not stop the others, and instances that are gone are dropped. The other
// processes are aen_peer (tests/programs), driven line by line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "events/events_fixture.h"
#include "support/aen_peer_process.h"

namespace hxm::eventstest {
namespace {

using Peer = test::AenPeer;

struct PeerGet {
    HX_UINT32 status = 0;
    HX_UINT32 overrun = 0;
    std::vector<std::uint32_t> numbers;
};

PeerGet ParseGet(const std::string& line) {
    PeerGet got;
    std::istringstream in(line);
    std::string word;
    std::string rc;
    std::string list;
    HX_UINT32 count = 0;
    in >> word >> rc >> count >> got.overrun >> list;
    EXPECT_EQ(word, "get") << line;
    got.status = static_cast<HX_UINT32>(std::stoul(rc.empty() ? "0" : rc, nullptr, 0));
    if (list != "-") {
        std::istringstream items(list);
        std::string item;
        while (std::getline(items, item, ',')) got.numbers.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    }
    EXPECT_EQ(got.numbers.size(), count) << line;
    return got;
}

class ProcessesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTable();
        daemon_ = std::make_unique<test::DaemonSim>(TwoAdapters());
        ASSERT_TRUE(daemon_->ok()) << daemon_->error();
        std::string error;
        control_ = hxsim::ControlClient::Connect(daemon_->socketPath(), error);
        ASSERT_NE(control_, nullptr) << error;
        deviceMap_ = daemon_->socketPath().parent_path() / "devicemap";
        // The port's area may be left from an earlier run: start clean.
        nlohmann::json ports;
        ASSERT_TRUE(control_->ListPorts(ports, error)) << error;
        for (const auto& p : ports) {
            if (p.value("number", 0u) != kPortA) continue;
            unsigned m[6] = {};
            ASSERT_EQ(std::sscanf(p.at("mac").get<std::string>().c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2],
                                  &m[3], &m[4], &m[5]),
                      6);
            for (int i = 0; i < 6; ++i) mac_[i] = static_cast<HX_UINT8>(m[i]);
        }
        AreaView(mac_).Wipe();
    }
    void TearDown() override {
        peers_.clear();
        ResetTable();
        hxm_osd_use_virtual_clock(0, 0);
        hxm_osd_set_device_map(nullptr);
        control_.reset();
        daemon_.reset();
    }

    std::vector<Peer*> StartPeers(int n) {
        std::vector<Peer*> started;
        for (int i = 0; i < n; ++i) {
            peers_.push_back(std::make_unique<Peer>(deviceMap_));
            started.push_back(peers_.back().get());
        }
        for (Peer* p : started) EXPECT_EQ(p->ReadLine().rfind("open 0 ", 0), 0u);  // opened side by side
        daemon_->ClearJournal();  // the journal keeps the event traffic only
        return started;
    }
    void RaiseNumbered(std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            nlohmann::json result;
            std::string error;
            ASSERT_TRUE(control_->DeviceControl(kPortA, "aen",
                                                {{"code", kNumberedCode}, {"params", {first + i}}},
                                                result, error))
                << error;
        }
    }
    // Every peer retrieves at once.
    std::vector<PeerGet> GetAll(const std::vector<Peer*>& peers, int maxRecords = 300) {
        for (Peer* p : peers) p->Send("get " + std::to_string(maxRecords));
        std::vector<PeerGet> got;
        for (Peer* p : peers) got.push_back(ParseGet(p->ReadLine()));
        return got;
    }
    // Records the driver handed out, and event masks it was sent.
    std::uint32_t RecordsRetrieved() {
        std::uint32_t n = 0;
        for (const auto& e : daemon_->Journal())
            if (e.port == kPortA && e.command == EXT_CC_GET_AEN) n += static_cast<std::uint32_t>(e.response.size() / 32);
        return n;
    }
    std::vector<std::uint32_t> MasksSent() {
        std::vector<std::uint32_t> masks;
        for (const auto& e : daemon_->Journal())
            if (e.port == kPortA && e.command == EXT_CC_REG_AEN && e.request.size() >= 144)
                masks.push_back(LoadLe32(e.request.data(), 140));
        return masks;
    }

    // Rounds of events of the given sizes, each retrieved by every process
    // at once: each gets every event once, in order.
    void EveryEventOnceInOrder(const std::vector<Peer*>& peers, const std::vector<std::uint32_t>& rounds) {
        for (std::uint32_t size : rounds) {
            const std::uint32_t first = raised_ + 1;
            RaiseNumbered(first, size);
            raised_ += size;
            const auto got = GetAll(peers);
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].status, 0u) << "process " << i << ", round of " << size;
                EXPECT_EQ(got[i].overrun, 0u) << "process " << i << ", round of " << size;
                EXPECT_EQ(got[i].numbers, Range(first, size)) << "process " << i << ", round of " << size;
            }
        }
    }
    static void EnableAll(const std::vector<Peer*>& peers) {
        for (std::size_t i = 0; i < peers.size(); ++i)
            EXPECT_EQ(peers[i]->Call("enable 1000"), "enable 0 " + std::to_string(i)) << i;
    }

    std::uint32_t raised_ = 0;
    std::unique_ptr<test::DaemonSim> daemon_;
    std::unique_ptr<hxsim::ControlClient> control_;
    std::filesystem::path deviceMap_;
    HX_UINT8 mac_[6] = {};
    std::vector<std::unique_ptr<Peer>> peers_;
};

TEST_F(ProcessesTest, TwoProcessesGetEveryEventOnceInOrder) {
    const auto peers = StartPeers(2);
    EnableAll(peers);
    EveryEventOnceInOrder(peers, {1, 100, 255, 256, 3, 0, 40});
    // Each event left the driver once; only the first enable set the mask.
    EXPECT_EQ(RecordsRetrieved(), raised_);
    EXPECT_EQ(MasksSent(), (std::vector<std::uint32_t>{0u, 0xFFFFFFFFu}));
}

TEST_F(ProcessesTest, TenProcessesGetEveryEventOnceInOrderAndTheEleventhIsRefused) {
    const auto peers = StartPeers(11);
    const std::vector<Peer*> ten(peers.begin(), peers.begin() + 10);
    EnableAll(ten);
    EXPECT_EQ(peers[10]->Call("enable 1000"), "enable 0x20000098 -1");
    EXPECT_EQ(peers[10]->Call("get 10"), "get 0x20000091 0 0 -");
    EveryEventOnceInOrder(ten, {50, 200, 1, 256});
    EXPECT_EQ(RecordsRetrieved(), raised_);
    AreaView area(mac_);
    EXPECT_EQ(+area->instanceCount, 10u);
}

TEST_F(ProcessesTest, AProcessFallenBehindByMoreThanTheRingIsToldSo) {
    const auto peers = StartPeers(2);
    EnableAll(peers);
    for (std::uint32_t first = 1; first <= 300; first += 100) {
        RaiseNumbered(first, 100);
        EXPECT_EQ(ParseGet(peers[0]->Call("get 300")).numbers, Range(first, 100));
    }
    PeerGet got = ParseGet(peers[1]->Call("get 300"));
    EXPECT_EQ(got.overrun, 1u);
    EXPECT_EQ(got.numbers, Range(45, 256));
    RaiseNumbered(301, 5);
    got = ParseGet(peers[1]->Call("get 300"));
    EXPECT_EQ(got.overrun, 0u);
    EXPECT_EQ(got.numbers, Range(301, 5));
}

TEST_F(ProcessesTest, OneProcessDisablingLeavesTheOthersReceiving) {
    const auto peers = StartPeers(3);
    EnableAll(peers);
    EveryEventOnceInOrder(peers, {10});
    daemon_->ClearJournal();
    EXPECT_EQ(peers[0]->Call("disable 0"), "disable 0");
    EXPECT_TRUE(MasksSent().empty());
    EveryEventOnceInOrder({peers[1], peers[2]}, {20, 5});
    EXPECT_EQ(peers[1]->Call("close"), "close 0");  // closing detaches too
    EXPECT_TRUE(MasksSent().empty());
    EveryEventOnceInOrder({peers[2]}, {7});
    EXPECT_EQ(peers[2]->Call("disable 0"), "disable 0");
    EXPECT_EQ(MasksSent(), (std::vector<std::uint32_t>{0u}));  // the last one switched reporting off
}

TEST_F(ProcessesTest, InstancesOfProcessesThatAreGoneAreDropped) {
    const auto peers = StartPeers(2);
    EnableAll(peers);
    peers[0]->Send("exit");  // leaves its entry behind
    EXPECT_EQ(peers[0]->ReadLine(), "");
    // This process comes three liveness windows later (its clock runs ahead).
    std::uint64_t now = 0;
    OSD_GetTimeMs(&now);
    hxm_osd_use_virtual_clock(1, now + 10000);
    hxm_osd_set_device_map(deviceMap_.c_str());
    HX_UINT32 h = 0;
    ASSERT_EQ(HXOpenDeviceiSCSI(0, &h), 0u);
    ASSERT_EQ(HXEnableAeniSCSI(h, 1000), 0u);
    AreaView area(mac_);
    EXPECT_EQ(+area->instanceCount, 1u);  // both peers looked gone
    EXPECT_EQ(globalDevice[h].aen.instanceId, 0);
    // The live peer that was dropped takes a free entry on its next
    // retrieval and misses nothing.
    RaiseNumbered(1, 3);
    const PeerGet got = ParseGet(peers[1]->Call("get 10"));
    EXPECT_EQ(got.numbers, Range(1, 3));
    EXPECT_EQ(+area->instanceCount, 2u);
    HX_AEN_RECORD records[8];
    HX_UINT32 count = 0;
    HX_UINT32 overrun = 0;
    EXPECT_EQ(HXGetAeniSCSI(h, records, 8, &count, &overrun), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(HXCloseDeviceiSCSI(h), 0u);
}

}  // namespace
}  // namespace hxm::eventstest
