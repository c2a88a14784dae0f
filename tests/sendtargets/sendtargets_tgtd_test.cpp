// Send Targets discovery from the library through the simulated adapter's
// discovery session to a real target (tgtd on port 3260 of a free loopback
// address), and the failures: responses made malformed by fault rules,
// logins that never complete or fail, no free temporary entry, the probe.
// Every discovery that got as far as saving its temporary entry logs it out.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <iscsi/iscsi.h>

#include "ground/le.h"
#include "osdep/osd_hooks.h"
#include "sim/firmware/adapter_kind.h"
#include "support/sim_fixture.h"
#include "support/tgtd_target.h"

namespace hxm {
namespace {

constexpr const char* kTargetA = "iqn.2026-12.test.hxm:alpha";
constexpr const char* kTargetB = "iqn.2026-12.test.hxm:beta";
constexpr HX_UINT32 kTemporaryTid = 511;
constexpr std::uint32_t kMailbox = 0x83000000;
constexpr std::uint32_t kMailbox8D = 0x8D000000;

nlohmann::json Config(const nlohmann::json& extra = nlohmann::json::object()) {
    hxsim::fw::RegisterAdapterKind();
    nlohmann::json port = {{"number", 0}, {"driver", "vna6xxx"}, {"interrupt", 11}, {"kind", "adapter"},
                           {"model", "vne6b42"}};
    for (const auto& [key, value] : extra.items()) port[key] = value;
    return {{"ports", nlohmann::json::array({port})}};
}

// What went to the adapter: the passthru sets and gets by data type, the
// mailbox commands, the logouts.
struct Traffic {
    int mailboxSets(std::uint8_t command) const {
        return static_cast<int>(std::count(commands.begin(), commands.end(), command));
    }
    std::vector<std::uint8_t> commands;  // mailbox command bytes of 0x83 sets
    int sets8D = 0, gets8D = 0, bareMailboxGets = 0, driverLogouts = 0;
    std::vector<std::uint32_t> blockSizes;  // DataLen of the 0x8D sets
};

Traffic Read(test::InProcessSim& sim) {
    Traffic t;
    bool lastWasSet83 = false;
    for (const auto& e : sim.Journal()) {
        if (e.command == INT_CC_LOGOUT_ISCSI) ++t.driverLogouts;
        if (e.command != INT_CC_SET_DATA && e.command != INT_CC_GET_DATA) continue;
        const std::uint8_t* r = e.request.data() + HX_IOCTL_DATA_OFFSET;
        const std::uint32_t type = LoadLe32(r, 8) & 0xFF000000u;
        const bool set = e.command == INT_CC_SET_DATA;
        if (type == kMailbox8D) {
            if (set) {
                ++t.sets8D;
                t.blockSizes.push_back(LoadLe32(r, 4));
            } else {
                ++t.gets8D;
            }
        }
        if (type == kMailbox && set) t.commands.push_back(r[16]);
        if (type == kMailbox && !set && !lastWasSet83) ++t.bareMailboxGets;
        lastWasSet83 = type == kMailbox && set;
    }
    return t;
}

class Discovery : public testing::Test {
protected:
    explicit Discovery(const nlohmann::json& extra = nlohmann::json::object()) : sim_(Config(extra)) {}
    void SetUp() override {
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        ASSERT_EQ(HXOpenDeviceiSCSI(0, &handle_), 0u);
        hxm_osd_use_virtual_clock(1, 1'700'000'000'000ull);
    }
    void TearDown() override {
        hxm_osd_use_virtual_clock(0, 0);
        if (handle_ != 0) HXCloseDeviceiSCSI(handle_);
    }
    HX_UINT32 Discover(const std::string& address, std::vector<DISCOVERED_TARGET>& out, HX_UINT32& count) {
        in_addr a{};
        inet_pton(AF_INET, address.c_str(), &a);
        HX_UINT32 addr0 = 0;
        std::memcpy(&addr0, &a, 4);  // the address bytes in memory order
        count = static_cast<HX_UINT32>(out.size());
        sim_.ClearJournal();
        return HXSetSendTarget(handle_, addr0, 0, 0, 0, 0, 0, 0, out.data(), &count);
    }
    HX_UINT32 State(HX_UINT32 tid) {
        DDB_ENTRY e{};
        EXPECT_EQ(HXGetDDBEntry(handle_, &e, tid), 0u);
        return e.State;
    }
    hxsim::FaultRule Rule(const char* action, nlohmann::json args, int uses = 1) {
        hxsim::FaultRule r;
        r.action = action;
        r.port = 0;
        r.uses = uses;
        r.args = std::move(args);
        return r;
    }

    test::InProcessSim sim_;
    HX_UINT32 handle_ = 0;
};

// A target on port 3260 of a free loopback address, with two targets.
class DiscoveryTarget : public Discovery {
protected:
    void SetUp() override {
        Discovery::SetUp();
        if (address_.empty()) GTEST_SKIP() << "no free loopback address with port 3260";
        tgtd_ = std::make_unique<test::TgtdTarget>(std::vector<test::TgtdTargetSpec>{{kTargetA, {1 << 20}}, {kTargetB, {1 << 20}}},
                                                   address_, 3260);
        if (!tgtd_->available()) GTEST_SKIP() << tgtd_->problem();
    }
    void TearDown() override {
        Discovery::TearDown();
        tgtd_.reset();
    }
    // The temporary entry was saved, then logged out and released.
    void ExpectLoggedOut(const Traffic& t) {
        EXPECT_EQ(t.mailboxSets(0x63), 1) << "the temporary entry was saved once";
        EXPECT_GE(t.driverLogouts + t.mailboxSets(0x56), 1) << "and logged out";
        EXPECT_EQ(State(kTemporaryTid), 0u);
    }

    std::string address_ = test::TgtdTarget::FreeLoopbackAddress(3260);
    std::unique_ptr<test::TgtdTarget> tgtd_;
};

TEST_F(DiscoveryTarget, FindsBothTargetsAsLibiscsiDoes) {
    std::vector<DISCOVERED_TARGET> found(8);
    HX_UINT32 count = 0;
    ASSERT_EQ(Discover(address_, found, count), 0u);
    ASSERT_EQ(count, 2u);

    // libiscsi as the reference initiator, against the same portal.
    iscsi_context* c = iscsi_create_context("iqn.2026-12.test.hxm:reference");
    iscsi_set_session_type(c, ISCSI_SESSION_DISCOVERY);
    ASSERT_EQ(iscsi_connect_sync(c, tgtd_->Portal().c_str()), 0) << iscsi_get_error(c);
    ASSERT_EQ(iscsi_login_sync(c), 0) << iscsi_get_error(c);
    std::set<std::string> reference;
    iscsi_discovery_address* list = iscsi_discovery_sync(c);
    for (auto* a = list; a != nullptr; a = a->next) reference.insert(a->target_name);
    if (list != nullptr) iscsi_free_discovery_data(c, list);
    iscsi_logout_sync(c);
    iscsi_destroy_context(c);

    std::set<std::string> names;
    in_addr want{};
    inet_pton(AF_INET, address_.c_str(), &want);
    for (HX_UINT32 i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        names.insert(reinterpret_cast<const char*>(found[i].TargetName));
        EXPECT_EQ(found[i].TargetAddr.Type, 0);
        EXPECT_EQ(0, std::memcmp(found[i].TargetAddr.IPAddress, &want, 4));
        EXPECT_EQ(found[i].TCPPort, 3260);
        EXPECT_EQ(found[i].TPGID, 1);
    }
    EXPECT_EQ(names, (std::set<std::string>{kTargetA, kTargetB}));
    EXPECT_EQ(names, reference);

    const Traffic t = Read(sim_);
    ExpectLoggedOut(t);
    EXPECT_EQ(t.blockSizes, (std::vector<std::uint32_t>{196})) << "one Text Request, no continuation";
    EXPECT_EQ(t.gets8D, 1);
    EXPECT_GE(t.bareMailboxGets, 1) << "the completion was read";
    std::string sessions;
    ASSERT_TRUE(tgtd_->Admin({"--mode", "target", "--op", "show"}, &sessions));
    EXPECT_EQ(sessions.find("iqn.2001-04.com.varnel:"), std::string::npos) << "no session is left\n" << sessions;
}

TEST_F(DiscoveryTarget, SmallArrayGetsTheCountAndBufferTooSmall) {
    std::vector<DISCOVERED_TARGET> found(1);
    HX_UINT32 count = 0;
    ASSERT_EQ(Discover(address_, found, count), HX_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    ExpectLoggedOut(Read(sim_));
}

struct MalformedCase {
    const char* name;
    nlohmann::json args;
    int uses;
    HX_UINT32 status;
    int textSets;  // Text Requests sent
    int gets8D;    // responses read
};

TEST_F(DiscoveryTarget, MalformedResponsesAreRefusedAndTheEntryLoggedOut) {
    const MalformedCase cases[] = {
        {"continuation that never ends", {{"continue", true}, {"strings", {"TargetName=iqn.x"}}}, -1,
         HX_STATUS_DRIVER_UNKNOWN_ERROR, 64, 64},
        {"missing terminator", {{"hex", "5461726765744e616d653d69716e2e78"}}, 1, HX_STATUS_DRIVER_UNKNOWN_ERROR, 1, 1},
        {"IPv4 part above 255", {{"strings", {"TargetName=iqn.x", "TargetAddress=300.1.1.1:3260,1"}}}, 1,
         HX_STATUS_DRIVER_UNKNOWN_ERROR, 1, 1},
        {"length shorter than the header", {{"length", 20}, {"strings", {"TargetName=iqn.x"}}}, 1,
         HX_STATUS_DRIVER_UNKNOWN_ERROR, 1, 0},
        {"completion never comes", {{"completion", 0x1000}}, 1, HX_STATUS_DRIVER_UNKNOWN_ERROR, 1, 0},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.ClearFaults();
        sim_.AddFault(Rule("text-reply", c.args, c.uses));
        std::vector<DISCOVERED_TARGET> found(4);
        HX_UINT32 count = 99;
        EXPECT_EQ(Discover(address_, found, count), c.status);
        EXPECT_EQ(count, 0u);
        const Traffic t = Read(sim_);
        EXPECT_EQ(t.sets8D, c.textSets);
        EXPECT_EQ(t.gets8D, c.gets8D);
        ExpectLoggedOut(t);
    }
    // The adapter still discovers once the rules are gone.
    sim_.ClearFaults();
    std::vector<DISCOVERED_TARGET> found(4);
    HX_UINT32 count = 0;
    EXPECT_EQ(Discover(address_, found, count), 0u);
    EXPECT_EQ(count, 2u);
}

TEST_F(DiscoveryTarget, LoginThatNeverCompletesEndsAfterTheWait) {
    sim_.AddFault(Rule("login-stall", {{"tid", kTemporaryTid}}));
    std::vector<DISCOVERED_TARGET> found(4);
    HX_UINT32 count = 99;
    const std::uint64_t slept = hxm_osd_virtual_slept_ms();
    EXPECT_EQ(Discover(address_, found, count), HX_STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(count, 0u);
    const Traffic t = Read(sim_);
    EXPECT_EQ(t.sets8D, 0) << "no text request without a login";
    EXPECT_GE(t.mailboxSets(0x64), 1 + 100) << "the free-entry read, then 100 state reads";
    EXPECT_GE(hxm_osd_virtual_slept_ms() - slept, 100u * 200u);
    ExpectLoggedOut(t);
}

TEST_F(Discovery, LoginToAPortalWithoutTargetEndsAtOnce) {
    const std::string nobody = test::TgtdTarget::FreeLoopbackAddress(3260);
    if (nobody.empty()) GTEST_SKIP() << "no free loopback address";
    std::vector<DISCOVERED_TARGET> found(4);
    HX_UINT32 count = 99;
    EXPECT_EQ(Discover(nobody, found, count), HX_STATUS_DEVICE_NOT_READY);
    const Traffic t = Read(sim_);
    EXPECT_LT(t.mailboxSets(0x64), 10) << "the failed login ends the wait at the first read";
    EXPECT_EQ(t.sets8D, 0);
    EXPECT_EQ(State(kTemporaryTid), 0u) << "logged out";
}

TEST_F(Discovery, UnmappedPortalIsUnreachable) {
    std::vector<DISCOVERED_TARGET> found(4);
    HX_UINT32 count = 99;
    EXPECT_EQ(Discover("192.168.200.7", found, count), HX_STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(Read(sim_).sets8D, 0);
    EXPECT_EQ(State(kTemporaryTid), 0u);
}

TEST_F(Discovery, NoFreeTemporaryEntrySendsNothing) {
    for (HX_UINT32 tid = kTemporaryTid - 4; tid <= kTemporaryTid; ++tid) {
        DDB_ENTRY e{};
        e.Options = DDB_DISABLED;
        std::strcpy(reinterpret_cast<char*>(e.TargetName), "iqn.busy");
        e.State = 1;
        e.SetDDBRAMOnlyFlag = 1;
        ASSERT_EQ(HXSetDDBEntry(handle_, &e, tid), 0u);
    }
    std::vector<DISCOVERED_TARGET> found(4);
    HX_UINT32 count = 99;
    EXPECT_EQ(Discover("127.0.0.1", found, count), HX_STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(count, 0u);
    const Traffic t = Read(sim_);
    EXPECT_EQ(t.mailboxSets(0x63), 0);
    EXPECT_EQ(t.mailboxSets(0x64), 5);
    EXPECT_EQ(t.sets8D, 0);
}

TEST_F(Discovery, NullArrayOnlyProbes) {
    HX_UINT32 count = 3;
    sim_.ClearJournal();
    EXPECT_EQ(HXSetSendTarget(handle_, 0x0100007F, 0, 0, 0, 0, 0, 0, nullptr, &count), 0u);
    EXPECT_EQ(count, 0u);
    const Traffic t = Read(sim_);
    EXPECT_EQ(t.blockSizes, (std::vector<std::uint32_t>{64}));
    EXPECT_TRUE(t.commands.empty());
    EXPECT_EQ(HXSetSendTarget(handle_, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr), HX_STATUS_INVALID_PARAMETER);
}

class DiscoveryWithoutPassthru : public Discovery {
protected:
    DiscoveryWithoutPassthru() : Discovery({{"textPassthru", false}}) {}
};

TEST_F(DiscoveryWithoutPassthru, ProbeSaysNotSupported) {
    HX_UINT32 count = 0;
    EXPECT_EQ(HXSetSendTarget(handle_, 0x0100007F, 0, 0, 0, 0, 0, 0, nullptr, &count), HX_STATUS_NOT_SUPPORTED);
}

}  // namespace
}  // namespace hxm
