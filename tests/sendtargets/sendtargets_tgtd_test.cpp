// Send Targets discovery from the library through the simulated adapter's
// discovery session to a real target (tgtd on port 3260 of a free loopback
// address), and the failures: responses made malformed by fault rules,
// logins that never complete or fail, no free temporary entry, the probe.
// Every discovery that got as far as saving its temporary entry logs it out.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <iscsi/iscsi.h>

#include "firmware/mailbox.h"
#include "ground/le.h"
#include "osdep/osd_hooks.h"
#include "sim/firmware/adapter_kind.h"
#include "support/sim_fixture.h"
#include "support/tgtd_target.h"

namespace hxm {
namespace {

// Drives HXSetSendTarget through the simulated adapter and compares what it finds with libiscsi's
// own discovery of the same tgtd portal. Discover clears the journal and makes the call, Read then
// condenses the journal into counts, and ExpectLoggedOut checks that the temporary entry was
// saved, logged out and freed. The fixtures build on Discovery: some add a target on port 3260,
// one a network map, one an adapter without the text passthrough. Waits run on a virtual clock, so
// a login that never completes costs no real time. Tests skip when the machine lacks the address
// or port they need.
constexpr const char* kTargetA = "iqn.2026-12.test.hxm:alpha";
constexpr const char* kTargetB = "iqn.2026-12.test.hxm:beta";
// The entry the library takes when it is free. It looks at this one first: the stalled-login test
// sees a single read before the entry is in use.
constexpr HX_UINT32 kTemporaryTid = 511;
// The top byte of a data request's type tells the kinds apart: 0x83 carries mailbox commands, 0x8D
// the text requests and their responses.
constexpr std::uint32_t kMailbox = 0x83000000;
constexpr std::uint32_t kMailbox8D = 0x8D000000;

// network: the state folder's "network" object (null: none).
nlohmann::json Config(const nlohmann::json& extra, const nlohmann::json& network) {
    // Config is evaluated to construct the simulator member, so the adapter kind is known before a
    // port of that kind is created.
    hxsim::fw::RegisterAdapterKind();
    nlohmann::json port = {{"number", 0}, {"driver", "vna6xxx"}, {"interrupt", 11}, {"kind", "adapter"},
                           {"model", "vne6b42"}};
    // Keys in extra replace the defaults above or add to them; the last fixture uses this to
    // switch the text passthrough off.
    for (const auto& [key, value] : extra.items()) port[key] = value;
    nlohmann::json config = {{"ports", nlohmann::json::array({port})}};
    // The key is left out for null, so the simulator sees no network object at all and maps no
    // address.
    if (!network.is_null()) config["network"] = network;
    return config;
}

// What libiscsi's own discovery reads from a portal: the TargetAddress values
// ("[::1]:3260,1") by target name. Empty when the discovery failed (with a
// failure recorded).
std::map<std::string, std::set<std::string>> ReferenceDiscovery(const std::string& portal) {
    std::map<std::string, std::set<std::string>> found;
    iscsi_context* c = iscsi_create_context("iqn.2026-12.test.hxm:reference");
    iscsi_set_session_type(c, ISCSI_SESSION_DISCOVERY);
    if (iscsi_connect_sync(c, portal.c_str()) != 0 || iscsi_login_sync(c) != 0) {
        ADD_FAILURE() << "libiscsi could not log in to " << portal << ": " << iscsi_get_error(c);
        iscsi_destroy_context(c);
        return found;
    }
    iscsi_discovery_address* list = iscsi_discovery_sync(c);
    for (auto* a = list; a != nullptr; a = a->next) {
        // Indexing creates the entry, so a target without portals still appears by name, with an
        // empty set.
        auto& portals = found[a->target_name];
        for (auto* p = a->portals; p != nullptr; p = p->next) portals.insert(p->portal);
    }
    // Names and portals were copied into strings above, so the list can go; freeing it takes the
    // context, which therefore has to be destroyed later.
    if (list != nullptr) iscsi_free_discovery_data(c, list);
    iscsi_logout_sync(c);
    iscsi_destroy_context(c);
    return found;
}

// No session of the adapter is left on the target.
void ExpectNoSessionLeft(test::TgtdTarget& tgtd) {
    std::string sessions;
    ASSERT_TRUE(tgtd.Admin({"--mode", "target", "--op", "show"}, &sessions));
    // The search is for the beginning of the adapter's initiator name, so sessions of the libiscsi
    // reference, which uses another name, do not count.
    EXPECT_EQ(sessions.find("iqn.2001-04.com.varnel:"), std::string::npos) << "no session is left\n" << sessions;
}

// A discovered record's address in the form of a TargetAddress value.
std::string AddressText(const DISCOVERED_TARGET& t) {
    char text[INET6_ADDRSTRLEN] = {};
    const bool v6 = t.TargetAddr.Type == HX_IPADDR_TYPE_IPV6;
    inet_ntop(v6 ? AF_INET6 : AF_INET, t.TargetAddr.IPAddress, text, sizeof text);
    // For instance, an IPv6 record of ::1 with port 3260 and tag 1 becomes [::1]:3260,1, the
    // spelling libiscsi reports, so both sides can be compared as strings.
    return (v6 ? "[" + std::string(text) + "]" : std::string(text)) + ":" + std::to_string(t.TCPPort) + "," +
           std::to_string(t.TPGID);
}

// What went to the adapter: the passthru sets and gets by data type, the
// mailbox commands, the logouts.
struct Traffic {
    int mailboxSets(std::uint8_t command) const {
        return static_cast<int>(std::count(commands.begin(), commands.end(), command));
    }
    std::vector<std::uint8_t> commands;  // mailbox command bytes of 0x83 sets
    // A bare mailbox get is one that does not directly follow a mailbox set, so it is not the
    // reply to a command but a read of something the adapter reported by itself.
    int sets8D = 0, gets8D = 0, bareMailboxGets = 0, driverLogouts = 0;
    std::vector<std::uint32_t> blockSizes;  // DataLen of the 0x8D sets
};

// Walks the journal in order. For the sequence set 0x83, get 0x83, get 0x83 it records one command
// and one bare get: the first get belongs to the set, the second stands alone. Requests other than
// data sets and gets do not disturb this pairing.
Traffic Read(test::InProcessSim& sim) {
    Traffic t;
    bool lastWasSet83 = false;
    for (const auto& e : sim.Journal()) {
        if (e.command == INT_CC_LOGOUT_ISCSI) ++t.driverLogouts;
        if (e.command != INT_CC_SET_DATA && e.command != INT_CC_GET_DATA) continue;
        const std::uint8_t* r = e.request.data() + HX_IOCTL_DATA_OFFSET;
        // In the request record the length is at offset 4, the type at 8 and the data from 16 on.
        // Only the top byte of the type is compared; the lower bytes vary with the request.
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
        // The first data byte of a mailbox set is the command: 0x63 saves an entry, 0x64 reads
        // one, 0x56 is one of the two ways to log out.
        if (type == kMailbox && set) t.commands.push_back(r[16]);
        if (type == kMailbox && !set && !lastWasSet83) ++t.bareMailboxGets;
        lastWasSet83 = type == kMailbox && set;
    }
    return t;
}

class Discovery : public testing::Test {
protected:
    explicit Discovery(const nlohmann::json& extra = nlohmann::json::object(), const nlohmann::json& network = nullptr)
        : sim_(Config(extra, network)) {}
    void SetUp() override {
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        ASSERT_EQ(HXOpenDeviceiSCSI(0, &handle_), 0u);
        // Switched on after the port is open. From here the library's waits advance a counter that
        // a test can read, and the fixed start time makes runs repeatable.
        hxm_osd_use_virtual_clock(1, 1'700'000'000'000ull);
    }
    // GoogleTest calls this even when SetUp failed or skipped, so the handle may still be 0. The
    // clock is a setting outside this object and has to be put back for the tests that follow.
    void TearDown() override {
        hxm_osd_use_virtual_clock(0, 0);
        if (handle_ != 0) HXCloseDeviceiSCSI(handle_);
    }
    HX_UINT32 Discover(const std::string& address, std::vector<DISCOVERED_TARGET>& out, HX_UINT32& count) {
        in_addr a{};
        inet_pton(AF_INET, address.c_str(), &a);
        HX_UINT32 addr0 = 0;
        std::memcpy(&addr0, &a, 4);  // the address bytes in memory order
        // Going in, count is the capacity of the array; coming back, it is the number of targets
        // found. Whatever a caller had in it is overwritten here.
        count = static_cast<HX_UINT32>(out.size());
        // Cleared just before the call, so the traffic of the test's own preparations is not
        // counted.
        sim_.ClearJournal();
        return HXSetSendTarget(handle_, addr0, 0, 0, 0, 0, 0, 0, out.data(), &count);
    }
    // An IPv4 ("127.0.0.1") or IPv6 ("::1") portal.
    HX_UINT32 DiscoverAny(const std::string& address, std::vector<DISCOVERED_TARGET>& out, HX_UINT32& count) {
        // A colon can only occur in an IPv6 address, so it is enough to choose the form.
        if (address.find(':') == std::string::npos) return Discover(address, out, count);
        in6_addr a{};
        EXPECT_EQ(inet_pton(AF_INET6, address.c_str(), &a), 1) << address;
        HX_UINT32 words[4] = {};
        std::memcpy(words, &a, sizeof words);  // the address bytes in memory order
        count = static_cast<HX_UINT32>(out.size());
        sim_.ClearJournal();
        // The 1 after the four address words marks them as IPv6; Discover passes 0 there and
        // leaves the last three words 0.
        return HXSetSendTarget(handle_, words[0], words[1], words[2], words[3], 1, 0, 0, out.data(), &count);
    }
    HX_UINT32 State(HX_UINT32 tid) {
        DDB_ENTRY e{};
        EXPECT_EQ(HXGetDDBEntry(handle_, &e, tid), 0u);
        return e.State;
    }
    // The temporary entry was saved, then logged out and released.
    void ExpectLoggedOut(const Traffic& t) {
        EXPECT_EQ(t.mailboxSets(0x63), 1) << "the temporary entry was saved once";
        // The logout may go as a driver request, as a mailbox command or as both, so the sum is
        // checked. State 0 below shows that the entry is free again.
        EXPECT_GE(t.driverLogouts + t.mailboxSets(0x56), 1) << "and logged out";
        EXPECT_EQ(State(kTemporaryTid), 0u);
    }

    // Port 0 is the only port in these configurations. A uses value of -1 keeps the rule in force
    // for reply after reply, where 1 ends it after the first.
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
    // The base class goes first, since it opens the port. The target must be on 3260 because
    // discovery logs in at that port and HXSetSendTarget is given only an address.
    void SetUp() override {
        Discovery::SetUp();
        if (address_.empty()) GTEST_SKIP() << "no free loopback address with port 3260";
        tgtd_ = std::make_unique<test::TgtdTarget>(std::vector<test::TgtdTargetSpec>{{kTargetA, {1 << 20}}, {kTargetB, {1 << 20}}},
                                                   address_, 3260);
        if (!tgtd_->available()) GTEST_SKIP() << tgtd_->problem();
    }
    void TearDown() override {
        // The adapter is closed before the target goes away, so closing still finds its peer.
        Discovery::TearDown();
        tgtd_.reset();
    }
    // Chosen while the fixture is constructed; an empty string means that no loopback address had
    // the port free, and SetUp then skips.
    std::string address_ = test::TgtdTarget::FreeLoopbackAddress(3260);
    std::unique_ptr<test::TgtdTarget> tgtd_;
};

TEST_F(DiscoveryTarget, FindsBothTargetsAsLibiscsiDoes) {
    std::vector<DISCOVERED_TARGET> found(8);
    HX_UINT32 count = 0;
    ASSERT_EQ(Discover(address_, found, count), 0u);
    ASSERT_EQ(count, 2u);

    // libiscsi as the reference initiator, against the same portal.
    std::set<std::string> reference;
    // Only the names are compared with libiscsi here. The addresses are checked against the portal
    // itself in the loop below.
    for (const auto& [name, portals] : ReferenceDiscovery(tgtd_->Portal())) reference.insert(name);

    std::set<std::string> names;
    in_addr want{};
    inet_pton(AF_INET, address_.c_str(), &want);
    for (HX_UINT32 i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        names.insert(reinterpret_cast<const char*>(found[i].TargetName));
        EXPECT_EQ(found[i].TargetAddr.Type, 0);
        EXPECT_EQ(0, std::memcmp(found[i].TargetAddr.IPAddress, &want, 4));
        EXPECT_EQ(found[i].TCPPort, 3260);
        // The portal group tag comes from the target's answer, not from a default.
        EXPECT_EQ(found[i].TPGID, 1);
    }
    EXPECT_EQ(names, (std::set<std::string>{kTargetA, kTargetB}));
    EXPECT_EQ(names, reference);

    const Traffic t = Read(sim_);
    ExpectLoggedOut(t);
    // The list is compared whole, so a second block of any size would fail: the 64-byte probe of
    // the null-array call does not occur in a normal discovery.
    EXPECT_EQ(t.blockSizes, (std::vector<std::uint32_t>{196})) << "one Text Request, no continuation";
    EXPECT_EQ(t.gets8D, 1);
    EXPECT_GE(t.bareMailboxGets, 1) << "the completion was read";
    ExpectNoSessionLeft(*tgtd_);
}

TEST_F(DiscoveryTarget, SmallArrayGetsTheCountAndBufferTooSmall) {
    std::vector<DISCOVERED_TARGET> found(1);
    HX_UINT32 count = 0;
    ASSERT_EQ(Discover(address_, found, count), HX_STATUS_BUFFER_TOO_SMALL);
    // The count is the number of targets that exist, not the one that fitted, so a caller can
    // repeat the call with an array of 2.
    EXPECT_EQ(count, 2u);
    ExpectLoggedOut(Read(sim_));
}

// textSets and gets8D show how far the exchange got before the library gave up: a response can be
// refused without having been read at all.
struct MalformedCase {
    const char* name;
    nlohmann::json args;
    int uses;
    HX_UINT32 status;
    int textSets;  // Text Requests sent
    int gets8D;    // responses read
};

TEST_F(DiscoveryTarget, MalformedResponsesAreRefusedAndTheEntryLoggedOut) {
    // The endless continuation is cut off after 64 requests, which bounds the loop whatever a
    // target sends. A bad string or address is noticed only after the response was read, so those
    // cases have one get. With a length of 20, shorter than the header, or with no completion, the
    // response is not fetched and the gets stay at 0.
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
        // The first rule never uses itself up, so without this it would go on answering in the
        // cases after it.
        sim_.ClearFaults();
        sim_.AddFault(Rule("text-reply", c.args, c.uses));
        std::vector<DISCOVERED_TARGET> found(4);
        HX_UINT32 count = 99;
        EXPECT_EQ(Discover(address_, found, count), c.status);
        // Discover had set count to 4, the size of the array, so the 0 was written by the library
        // on its failure path.
        EXPECT_EQ(count, 0u);
        const Traffic t = Read(sim_);
        EXPECT_EQ(t.sets8D, c.textSets);
        EXPECT_EQ(t.gets8D, c.gets8D);
        // Whatever went wrong with the text, the session had been opened, so the entry must still
        // be logged out and freed.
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
    // Only the temporary entry's login is held up, and the rule stays on the default of one use.
    sim_.AddFault(Rule("login-stall", {{"tid", kTemporaryTid}}));
    std::vector<DISCOVERED_TARGET> found(4);
    HX_UINT32 count = 99;
    // The counter may not start at 0, so the wait is measured as a difference.
    const std::uint64_t slept = hxm_osd_virtual_slept_ms();
    EXPECT_EQ(Discover(address_, found, count), HX_STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(count, 0u);
    const Traffic t = Read(sim_);
    EXPECT_EQ(t.sets8D, 0) << "no text request without a login";
    // At least 101 reads: one to see that entry 511 is free, then 100 to poll its state.
    EXPECT_GE(t.mailboxSets(0x64), 1 + 100) << "the free-entry read, then 100 state reads";
    // 100 polls 200 ms apart make at least 20000 ms, all of it on the virtual clock.
    EXPECT_GE(hxm_osd_virtual_slept_ms() - slept, 100u * 200u);
    ExpectLoggedOut(t);
}

TEST_F(Discovery, LoginToAPortalWithoutTargetEndsAtOnce) {
    // Nothing listens there, so the login fails instead of staying pending, and the library need
    // not poll to the end. This fixture starts no target.
    const std::string nobody = test::TgtdTarget::FreeLoopbackAddress(3260);
    if (nobody.empty()) GTEST_SKIP() << "no free loopback address";
    std::vector<DISCOVERED_TARGET> found(4);
    HX_UINT32 count = 99;
    EXPECT_EQ(Discover(nobody, found, count), HX_STATUS_DEVICE_NOT_READY);
    const Traffic t = Read(sim_);
    // Far below the 101 reads of a login that stays pending. The limit leaves some room for the
    // reads around the login.
    EXPECT_LT(t.mailboxSets(0x64), 10) << "the failed login ends the wait at the first read";
    EXPECT_EQ(t.sets8D, 0);
    EXPECT_EQ(State(kTemporaryTid), 0u) << "logged out";
}

TEST_F(Discovery, UnmappedPortalIsUnreachable) {
    // Neither address is loopback and the fixture has no map, so the simulated adapter cannot
    // reach them. Both address families take the same path.
    for (const char* address : {"192.168.200.7", "fd00:99::7"}) {
        SCOPED_TRACE(address);
        std::vector<DISCOVERED_TARGET> found(4);
        HX_UINT32 count = 99;
        EXPECT_EQ(DiscoverAny(address, found, count), HX_STATUS_DEVICE_NOT_READY);
        EXPECT_EQ(count, 0u);
        const Traffic t = Read(sim_);
        // The entry is saved before the login can fail, so a failed discovery still has an entry
        // to free, which the state read confirms.
        EXPECT_EQ(t.mailboxSets(0x63), 1);
        EXPECT_EQ(t.sets8D, 0) << "nothing sent without a session";
        EXPECT_EQ(State(kTemporaryTid), 0u);
    }
}

TEST_F(Discovery, NoFreeTemporaryEntrySendsNothing) {
    // Fills entries 507 to 511, the range in which the library looks for a free one.
    for (HX_UINT32 tid = kTemporaryTid - 4; tid <= kTemporaryTid; ++tid) {
        DDB_ENTRY e{};
        // The entries are disabled, so occupying them starts no login, and the RAM-only flag below
        // keeps them out of flash.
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
    // One read for each of the five entries, and then the library gives up. Nothing was saved, so
    // there is nothing to log out.
    EXPECT_EQ(t.mailboxSets(0x64), 5);
    EXPECT_EQ(t.sets8D, 0);
}

TEST_F(Discovery, NullArrayOnlyProbes) {
    // A nonzero start value, so the 0 expected afterwards must come from the call.
    HX_UINT32 count = 3;
    sim_.ClearJournal();
    EXPECT_EQ(HXSetSendTarget(handle_, 0x0100007F, 0, 0, 0, 0, 0, 0, nullptr, &count), 0u);
    EXPECT_EQ(count, 0u);
    const Traffic t = Read(sim_);
    // One block of 64 bytes tests whether the adapter takes text requests. No mailbox command goes
    // with it, so no entry is used and no session opened.
    EXPECT_EQ(t.blockSizes, (std::vector<std::uint32_t>{64}));
    EXPECT_TRUE(t.commands.empty());
    // With neither an array nor a count there is nowhere to put a result, and the call is refused.
    EXPECT_EQ(HXSetSendTarget(handle_, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr), HX_STATUS_INVALID_PARAMETER);
}

// The firmware entry the temporary entry was saved with (mailbox 0x63), or
// empty when none was saved.
std::vector<std::uint8_t> SavedTemporaryEntry(test::InProcessSim& sim) {
    for (const auto& e : sim.Journal()) {
        if (e.command != INT_CC_SET_DATA) continue;
        const std::uint8_t* r = e.request.data() + HX_IOCTL_DATA_OFFSET;
        // The entry lies behind the 16-byte request record and the mailbox header.
        const std::size_t entryAt = HX_IOCTL_DATA_OFFSET + 16 + kMailboxDataOffset;
        // The second word of the mailbox data is the entry index, so saves of other entries are
        // passed over. At least 0x40 bytes must follow because the caller compares an IPv6 address
        // at 0x30, which ends at 0x30 + 16 = 0x40.
        if ((LoadLe32(r, 8) & 0xFF000000u) != kMailbox || r[16] != 0x63 || LoadLe32(r, 20) != kTemporaryTid ||
            e.request.size() < entryAt + 0x40)
            continue;
        return {e.request.begin() + static_cast<std::ptrdiff_t>(entryAt), e.request.end()};
    }
    return {};
}

// A target on port 3260 of ::1 (the TargetPort of the firmware's default
// entry) with a second portal on a free 127.0.0.0/8 address; the adapter's
// configuration maps a simulated IPv6 subnet to ::1.
constexpr const char* kMappedIpv6 = "fd00:50::10";

class DiscoveryIpv6Target : public Discovery {
protected:
    // The map has to be handed to the base constructor, because the simulator is built there and
    // takes its network from the configuration once.
    DiscoveryIpv6Target() : Discovery(nlohmann::json::object(), {{"map", {{{"from", "fd00:50::/64"}, {"to", "[::1]"}}}}}) {}
    void SetUp() override {
        Discovery::SetUp();
        if (!test::TgtdTarget::HasIpv6Loopback()) GTEST_SKIP() << "the machine has no IPv6 loopback address ::1";
        if (!test::TgtdTarget::PortFree("::1", 3260))
            GTEST_SKIP() << "port 3260 of ::1 is taken (discovery logs in at the default entry's TargetPort 3260)";
        if (ipv4_.empty()) GTEST_SKIP() << "no free loopback address with port 3260";
        tgtd_ = std::make_unique<test::TgtdTarget>(
            std::vector<test::TgtdTargetSpec>{{kTargetA, {1 << 20}}, {kTargetB, {1 << 20}}}, "::1", 3260);
        if (!tgtd_->available()) GTEST_SKIP() << tgtd_->problem();
        // Adds the IPv4 portal to the running target, so one tgtd serves both address families.
        // Without it the third case would have nothing to log in to, hence the assertion.
        ASSERT_TRUE(tgtd_->Admin({"--mode", "portal", "--op", "new", "--param", "portal=" + ipv4_ + ":3260"}));
    }
    void TearDown() override {
        Discovery::TearDown();
        tgtd_.reset();
    }

    std::string ipv4_ = test::TgtdTarget::FreeLoopbackAddress(3260);
    std::unique_ptr<test::TgtdTarget> tgtd_;
};

// The two addresses differ in the mapped case: the library is given the simulated one, libiscsi
// the real one behind it, as it connects without the adapter's map.
struct Ipv6DiscoveryCase {
    const char* name;
    std::string address;    // the portal given to the library
    std::string reference;  // the same portal for libiscsi
};

// tgtd answers with the address the session came in on, so the records of a
// discovery over IPv6 carry [::1] and those over IPv4 the IPv4 portal.
TEST_F(DiscoveryIpv6Target, FindsTheTargetsAndTheirAddressesAsLibiscsiDoes) {
    const Ipv6DiscoveryCase cases[] = {
        {"IPv6 loopback", "::1", "[::1]:3260"},
        {"simulated IPv6 subnet mapped to ::1", kMappedIpv6, "[::1]:3260"},
        {"IPv4 portal of the same target", ipv4_, ipv4_ + ":3260"},
    };
    for (const Ipv6DiscoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool v6 = c.address.find(':') != std::string::npos;
        std::vector<DISCOVERED_TARGET> found(8);
        HX_UINT32 count = 0;
        ASSERT_EQ(DiscoverAny(c.address, found, count), 0u);
        const Traffic t = Read(sim_);
        // Taken from the journal of this discovery; the next round of the loop clears it.
        const std::vector<std::uint8_t> saved = SavedTemporaryEntry(sim_);

        std::map<std::string, std::set<std::string>> got;
        // Bounded by the array size, so that a wrong count fails a check further down and does not
        // read past the vector.
        for (HX_UINT32 i = 0; i < std::min<HX_UINT32>(count, 8); ++i) {
            EXPECT_EQ(found[i].TargetAddr.Type, v6 ? HX_IPADDR_TYPE_IPV6 : HX_IPADDR_TYPE_IPV4);
            got[reinterpret_cast<const char*>(found[i].TargetName)].insert(AddressText(found[i]));
        }
        const auto reference = ReferenceDiscovery(c.reference);
        // Compares names together with addresses, ports and tags. In the mapped case the target
        // reports [::1], so the records show that and not fd00:50::10.
        EXPECT_EQ(got, reference);
        EXPECT_EQ(got.size(), 2u);
        // Together with the two names above this rules out duplicate records: one address for each
        // target, although the target has two portals.
        EXPECT_EQ(count, 2u);

        // The adapter was asked for a discovery session to the given address
        // at port 3260, in the IPv6 form for an IPv6 portal.
        ASSERT_FALSE(saved.empty()) << "no temporary entry saved";
        // Offsets in the saved entry: options at 0, port at 0x28, address at 0x30.
        const std::uint16_t options = LoadLe16(saved.data(), 0);
        EXPECT_NE(options & DDB_DISCOVERY_SESSION, 0u);
        EXPECT_EQ((options & DDB_IPV6) != 0, v6);
        EXPECT_EQ(LoadLe16(saved.data(), 0x28), 3260);
        std::uint8_t want[16] = {};
        inet_pton(v6 ? AF_INET6 : AF_INET, c.address.c_str(), want);
        // The entry holds the address the caller gave, fd00:50::10 in the mapped case: the library
        // passes it on unchanged, and the map applies only when the adapter connects. For IPv4
        // only the first 4 bytes count.
        EXPECT_EQ(0, std::memcmp(saved.data() + 0x30, want, v6 ? 16 : 4));
        EXPECT_EQ(t.blockSizes, (std::vector<std::uint32_t>{196})) << "one Text Request, no continuation";
        ExpectLoggedOut(t);
    }
    ExpectNoSessionLeft(*tgtd_);
}

class DiscoveryWithoutPassthru : public Discovery {
protected:
    // The extra key ends up in the port's configuration, so this adapter differs from the others
    // only in refusing text requests.
    DiscoveryWithoutPassthru() : Discovery({{"textPassthru", false}}) {}
};

TEST_F(DiscoveryWithoutPassthru, ProbeSaysNotSupported) {
    HX_UINT32 count = 0;
    // The same call returns 0 on a normal adapter, so a caller can use it to learn beforehand
    // whether discovery will work.
    EXPECT_EQ(HXSetSendTarget(handle_, 0x0100007F, 0, 0, 0, 0, 0, 0, nullptr, &count), HX_STATUS_NOT_SUPPORTED);
}

}  // namespace
}  // namespace hxm
