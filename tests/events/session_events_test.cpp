// Session events of a simulated adapter whose target entries log in to a
// real target (tgtd on loopback): an application watching the port through
// the public API gets logged in, logged out and failed with the target ID
// and the reason, in the order they happened, and the adapter's retrieve
// answers hold the same records.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "events/events_fixture.h"
#include "scsi/scsi_fixture.h"

namespace hxm::eventstest {
namespace {

using hxsim::fw::kEventAdapterReset;
using hxsim::fw::kEventSessionFailed;
using hxsim::fw::kEventSessionLoggedIn;
using hxsim::fw::kEventSessionLoggedOut;

constexpr const char* kTargetName = "iqn.2026-12.test.hxm:events";
constexpr HX_UINT32 kTid = 5;
const std::uint8_t kLoopback[4] = {127, 0, 0, 1};

// An event as code, P1 and P2 (the session events carry no more).
struct Seen {
    std::uint32_t code, p1, p2;
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) { *os << std::hex << "{0x" << s.code << ", " << s.p1 << ", " << s.p2 << "}"; }

// A loopback port that is bound but never listens: connections to it are
// refused at once.
class ClosedPort {
public:
    ClosedPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~ClosedPort() {
        if (fd_ >= 0) close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class SessionEvents : public testing::Test {
protected:
    void SetUp() override {
        if (!tgtd_.available()) GTEST_SKIP() << tgtd_.problem();
        ResetTable();
        // The logout's pauses between its checks go by the virtual clock.
        hxm_osd_use_virtual_clock(1, 1798000000000ull);
        port_ = std::make_unique<scsitest::ScsiPort>(scsitest::PortConfig(AdapterPort(0, "vne6b42")));
        handle_ = port_->handle();
        AreaView(globalDevice[handle_].mac_addr).Wipe();
        ASSERT_EQ(HXEnableAeniSCSI(handle_, 1000), 0u);
        port_->sim().ClearJournal();
    }
    void TearDown() override {
        port_.reset();
        ResetTable();
        hxm_osd_use_virtual_clock(0, 0);
    }

    // What the application retrieves now, and what the adapter's retrieve
    // answers carried since the last call (the journal).
    std::vector<Seen> Retrieve() {
        std::array<HX_AEN_RECORD, 64> records{};
        HX_UINT32 count = 0;
        HX_UINT32 overrun = 0;
        EXPECT_EQ(HXGetAeniSCSI(handle_, records.data(), records.size(), &count, &overrun), 0u);
        EXPECT_EQ(overrun, 0u);
        std::vector<Seen> got;
        for (HX_UINT32 i = 0; i < count; ++i)
            got.push_back({records[i].eventCode, records[i].eventParam[0], records[i].eventParam[1]});
        std::vector<Seen> answered;
        for (const auto& e : port_->sim().Journal()) {
            if (e.command != EXT_CC_GET_AEN) continue;
            for (std::size_t at = 0; at + 32 <= e.response.size(); at += 32)
                answered.push_back({LoadLe32(e.response.data(), at), LoadLe32(e.response.data(), at + 4),
                                    LoadLe32(e.response.data(), at + 8)});
        }
        EXPECT_EQ(answered, got) << "the records come from the adapter as it answered them";
        port_->sim().ClearJournal();
        return got;
    }
    // A target entry saved active (RAM and flash), or saved disabled.
    HX_UINT32 Save(HX_UINT32 tid, const std::string& name, const std::uint8_t (&address)[4], std::uint16_t port,
                   bool disabled = false) {
        DDB_ENTRY e{};
        std::strncpy(reinterpret_cast<char*>(e.TargetName), name.c_str(), sizeof e.TargetName - 1);
        std::memcpy(e.TargetAddr.IPAddress, address, 4);
        StoreLe16(&e, DDB_PS_TARGET_PORT, port);
        if (disabled) e.Options |= DDB_DISABLED;
        e.State = 1;
        e.FlashDDBIndex = 0xFFFF;
        return HXSetDDBEntry(handle_, &e, tid);
    }
    bool TargetSeesTheAdapter() {
        std::string shown;
        EXPECT_TRUE(tgtd_.Admin({"--mode", "target", "--op", "show"}, &shown));
        return shown.find("iqn.2001-04.com.varnel:") != std::string::npos;
    }

    test::TgtdTarget tgtd_{{{kTargetName, {1ull << 20}}}};
    std::unique_ptr<scsitest::ScsiPort> port_;
    HX_UINT32 handle_ = 0;
};

TEST_F(SessionEvents, LoginResetAndLogoutAreReportedWithTheTargetId) {
    ASSERT_EQ(Save(kTid, kTargetName, kLoopback, tgtd_.port()), 0u);
    ASSERT_EQ(port_->State(kTid), 4u);
    EXPECT_EQ(Retrieve(), (std::vector<Seen>{{kEventSessionLoggedIn, kTid, 0}}));

    HX_UINT32 option = 0;
    ASSERT_EQ(SRBWithHeaderDeviceIoControliSCSI(handle_, INT_CC_HBA_RESET, 0, &option, sizeof option, nullptr, 0,
                                                nullptr, 0, 0, 1),
              0u);
    EXPECT_EQ(Retrieve(), (std::vector<Seen>{{kEventAdapterReset, 1, 0},
                                             {kEventSessionLoggedOut, kTid, hxsim::fw::kLogoutByReset},
                                             {kEventSessionLoggedIn, kTid, 0}}))
        << "the reset, its session closing, the entry from flash logging in again";

    LOGOUT_REQ logout{};
    logout.TID = kTid;
    logout.LogoutOption = HX_LOGOUT_OPTION_FORCED;
    ASSERT_EQ(HXSendiSCSILogout(handle_, &logout), 0u);
    EXPECT_EQ(Retrieve(), (std::vector<Seen>{{kEventSessionLoggedOut, kTid, hxsim::fw::kLogoutByRequest}}));
    EXPECT_FALSE(TargetSeesTheAdapter());
    EXPECT_TRUE(Retrieve().empty()) << "each event once";
}

TEST_F(SessionEvents, DeletingDisablingOrRewritingAnEntryEndsItsSession) {
    ASSERT_EQ(Save(kTid, kTargetName, kLoopback, tgtd_.port()), 0u);
    ASSERT_EQ(Save(kTid + 1, kTargetName, kLoopback, tgtd_.port()), 0u);
    ASSERT_EQ(Retrieve().size(), 2u);

    // Written again: the old session ends, the new one logs in.
    ASSERT_EQ(Save(kTid, kTargetName, kLoopback, tgtd_.port()), 0u);
    EXPECT_EQ(Retrieve(), (std::vector<Seen>{{kEventSessionLoggedOut, kTid, hxsim::fw::kLogoutByRequest},
                                             {kEventSessionLoggedIn, kTid, 0}}));

    // Saved disabled: logged out, nothing logs in.
    ASSERT_EQ(Save(kTid, kTargetName, kLoopback, tgtd_.port(), true), 0u);
    EXPECT_EQ(Retrieve(), (std::vector<Seen>{{kEventSessionLoggedOut, kTid, hxsim::fw::kLogoutByRequest}}));

    // A watched logout frees the entry.
    LOGOUT_REQ logout{};
    logout.TID = kTid + 1;
    ASSERT_EQ(HXSendiSCSILogout(handle_, &logout), 0u);
    EXPECT_EQ(port_->State(kTid + 1), 0u);
    EXPECT_EQ(Retrieve(), (std::vector<Seen>{{kEventSessionLoggedOut, kTid + 1, hxsim::fw::kLogoutByRequest}}));
    EXPECT_FALSE(TargetSeesTheAdapter());
}

TEST_F(SessionEvents, FailedLoginsSayWhy) {
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const std::uint8_t unmapped[4] = {192, 168, 78, 20};
    struct Case {
        const char* what;
        const char* name;
        const std::uint8_t* address;
        std::uint16_t port;
        std::uint32_t reason;
    } cases[] = {
        {"an address of no mapping: nothing is sent", kTargetName, unmapped, tgtd_.port(), hxsim::fw::kFailedUnreachable},
        {"nothing listens at the portal", kTargetName, kLoopback, closed.port(), hxsim::fw::kFailedUnreachable},
        {"the target refuses an unknown name", "iqn.2026-12.test.hxm:nosuch", kLoopback, tgtd_.port(),
         hxsim::fw::kFailedRefused},
    };
    HX_UINT32 tid = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint8_t address[4];
        std::memcpy(address, c.address, 4);
        ASSERT_EQ(Save(tid, c.name, address, c.port), 0u);
        EXPECT_EQ(port_->State(tid), 6u);
        EXPECT_EQ(Retrieve(), (std::vector<Seen>{{kEventSessionFailed, tid, c.reason}}));
        ++tid;
    }
    EXPECT_FALSE(TargetSeesTheAdapter());
}

TEST_F(SessionEvents, ASessionThatBreaksIsReportedFailed) {
    ASSERT_EQ(Save(kTid, kTargetName, kLoopback, tgtd_.port()), 0u);
    ASSERT_EQ(Retrieve().size(), 1u);
    // The target goes away under the session; the next command finds it dead.
    ASSERT_TRUE(tgtd_.Admin({"--mode", "target", "--op", "delete", "--force", "--tid", "1"}));
    std::array<HX_UINT8, 36> inquiry{};
    const HX_SCSI_ADDRESS lun{0, kTid, 1};
    EXPECT_NE(HXSendScsiInquiryCmdiSCSI(handle_, &lun, inquiry.data(), 36, nullptr, 0), 0u);
    EXPECT_EQ(Retrieve(), (std::vector<Seen>{{kEventSessionFailed, kTid, hxsim::fw::kFailedBroken}}));
    EXPECT_EQ(port_->State(kTid), 6u);
}

}  // namespace
}  // namespace hxm::eventstest
