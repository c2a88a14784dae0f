// CHAP on the simulated adapter's logins against a real target (tgtd with an
// incoming account): a target entry with CHAP on logs in with the name and
// secret the library's CHAP export wrote into the adapter's CHAP table at the
// entry's CHAPIndex; without them, or with a wrong secret, the target refuses
// the adapter; settings the firmware cannot use start no login at all. The
// credentials are made by the test run and never appear in the trace.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "hxm/hxm_chap.h"
#include "osdep/osd_hooks.h"
#include "scsi_fixture.h"
#include "sim/firmware/event_queue.h"
#include "support/trace_capture.h"

namespace hxm::scsitest {
namespace {

// The tgtd target is created under this name and SaveTarget writes it into the entry, so both
// sides have to use the same string.
constexpr const char* kTargetName = "iqn.2026-12.test.hxm:chap";
// Index the entry is saved under. It is also the target number INQUIRY is sent to and the value
// Events() looks for in eventParam[0].
constexpr HX_UINT32 kTid = 7;
constexpr HX_UINT32 kChapIndex = 3;
const std::uint8_t kLoopback[4] = {127, 0, 0, 1};

// Letters and digits from the random device: names and secrets of this run.
std::string RandomText(std::size_t length) {
    // Leaves out l, o, I, O, 0 and 1.
    static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device random;
    // The distribution includes both ends and sizeof counts the closing NUL, so the last usable
    // index is sizeof - 2: 56 characters, size 57, indexes 0 to 55. With - 1 a NUL could land
    // inside a name or secret.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += kAlphabet[pick(random)];
    return out;
}

// Starts from a zeroed entry, so a name cut to sizeof - 1 characters still ends in NUL. The secret
// has no terminator to rely on: SecretLength says how many bytes count, and a secret longer than
// the field is cut to fit.
CHAP_ENTRY Chap(const std::string& name, const std::string& secret) {
    CHAP_ENTRY e{};
    std::memcpy(e.Name, name.data(), std::min(name.size(), sizeof e.Name - 1));
    e.SecretLength = static_cast<HX_UINT8>(std::min<std::size_t>(secret.size(), HX_CHAP_SECRET_SIZE));
    std::memcpy(e.Secret, secret.data(), e.SecretLength);
    return e;
}

// Saves target entry kTid for the target at the loopback port, with these
// CHAP settings.
HX_UINT32 SaveTarget(HX_UINT32 handle, std::uint16_t port, HX_UINT16 ddb008, HX_UINT16 chapIndex) {
    DDB_ENTRY e{};
    std::strncpy(reinterpret_cast<char*>(e.TargetName), kTargetName, sizeof e.TargetName - 1);
    std::memcpy(e.TargetAddr.IPAddress, kLoopback, 4);
    StoreLe16(&e, DDB_PS_TARGET_PORT, port);
    StoreLe16(&e, DDB_PS_DDB008, ddb008);
    e.CHAPIndex = chapIndex;
    e.State = 1;
    e.FlashDDBIndex = 0xFFFF;
    // A return of 0 does not mean the login worked: the refused and unusable cases below also get
    // 0 here. Callers have to look at the state and the events for that.
    return HXSetDDBEntry(handle, &e, kTid);
}

// Runs each test once per adapter model, against its own tgtd target and its own fresh account.
class ChapLogin : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, but googletest still calls TearDown,
        // which copes with a port_ that was never made.
        if (!tgtd_.available()) GTEST_SKIP() << tgtd_.problem();
        ASSERT_TRUE(tgtd_.Admin({"--mode", "account", "--op", "new", "--user", user_, "--password", secret_}));
        // The account has to exist before it can be bound, and from the binding on the target
        // demands CHAP. The tid 1 is tgtd's own number for the target and has nothing to do with
        // kTid.
        ASSERT_TRUE(tgtd_.Admin({"--mode", "account", "--op", "bind", "--tid", "1", "--user", user_}));
        // The clock is switched before the port is made, and TearDown drops the port before
        // switching back, so the adapter lives wholly on virtual time.
        hxm_osd_use_virtual_clock(1, 1798000000000ull);
        port_ = std::make_unique<ScsiPort>(PortConfig({{"model", GetParam()}}));
        // Has to come before an entry is saved, since the tests expect the event of that very
        // login.
        ASSERT_EQ(HXEnableAeniSCSI(port_->handle(), 1000), 0u);
    }
    void TearDown() override {
        port_.reset();
        hxm_osd_use_virtual_clock(0, 0);
    }

    // Hides the free function of the same name, hence the qualified call.
    HX_UINT32 SaveTarget(HX_UINT16 ddb008, HX_UINT16 chapIndex) {
        return scsitest::SaveTarget(port_->handle(), tgtd_.port(), ddb008, chapIndex);
    }
    // The session events since the last call: {code, P2} of each.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Events() {
        std::array<HX_AEN_RECORD, 32> records{};
        HX_UINT32 count = 0;
        HX_UINT32 overrun = 0;
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(HXGetAeniSCSI(port_->handle(), records.data(), records.size(), &count, &overrun), 0u);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (HX_UINT32 i = 0; i < count; ++i)
            if (records[i].eventParam[0] == kTid) out.emplace_back(records[i].eventCode, records[i].eventParam[1]);
        return out;
    }
    bool Inquiry() {
        std::array<HX_UINT8, 36> data{};
        // Asks LUN 1, as tgtd keeps LUN 0 for its controller device.
        const HX_SCSI_ADDRESS lun{0, kTid, 1};
        return HXSendScsiInquiryCmdiSCSI(port_->handle(), &lun, data.data(), 36, nullptr, 0) == 0;
    }

    const std::string user_ = "hxm-" + RandomText(8);
    const std::string secret_ = RandomText(16);
    test::TgtdTarget tgtd_{{{kTargetName, {1ull << 20}}}};
    std::unique_ptr<ScsiPort> port_;
};

TEST_P(ChapLogin, TheEntrysChapCredentialsLogIn) {
    test::TraceCapture trace;
    CHAP_ENTRY chap = Chap(user_, secret_);
    // The credentials go in before the entry is saved: the state is checked straight after the
    // save, with no separate login call in between.
    ASSERT_EQ(HXSetCHAPTableEntry(port_->handle(), &chap, kChapIndex), 0u);
    ASSERT_EQ(SaveTarget(DDB_CHAP_ENABLE, kChapIndex), 0u);
    EXPECT_EQ(port_->State(kTid), 4u);
    EXPECT_TRUE(Inquiry());
    using Event = std::pair<std::uint32_t, std::uint32_t>;
    // Compares the whole list, so a failed attempt before the successful login would show up as an
    // extra event.
    EXPECT_EQ(Events(), (std::vector<Event>{{hxsim::fw::kEventSessionLoggedIn, 0}}));

    // The capture began before the credentials were written, so this search covers the table
    // write, the save, the login and the INQUIRY.
    for (const std::string& line : trace.RawLines())
        ASSERT_EQ(line.find(secret_), std::string::npos) << "the secret is in the trace: " << line;
}

TEST_P(ChapLogin, WithoutTheRightCredentialsTheTargetRefuses) {
    // The account name is right and only the secret differs, so the refusal in the second case
    // hangs on the secret alone.
    CHAP_ENTRY wrong = Chap(user_, RandomText(16));
    ASSERT_EQ(HXSetCHAPTableEntry(port_->handle(), &wrong, kChapIndex), 0u);
    struct Case {
        const char* what;
        HX_UINT16 ddb008;
    } cases[] = {{"CHAP off", 0}, {"a wrong secret", DDB_CHAP_ENABLE}};
    // Both cases save over the same entry on the same port. Events() at the end of each pass
    // empties the queue, so the next pass sees its own failure only.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SaveTarget(c.ddb008, kChapIndex), 0u);
        EXPECT_EQ(port_->State(kTid), 6u);
        EXPECT_FALSE(Inquiry());
        using Event = std::pair<std::uint32_t, std::uint32_t>;
        EXPECT_EQ(Events(), (std::vector<Event>{{hxsim::fw::kEventSessionFailed, hxsim::fw::kFailedRefused}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ChapLogin, testing::Values("vne6b42", "vna6130"));

// Settings the firmware cannot log in with start no login: the entries name
// a listening loopback port, which no connection ever reaches.
TEST(ChapSettings, UnusableSettingsStartNoLogin) {
    // Non-blocking, so that accept4 at the end returns at once when nobody has connected instead
    // of waiting forever.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    // The port was left zero for bind, so the kernel picked a free one; this reads it back for the
    // entries.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);

    hxm_osd_use_virtual_clock(1, 1798000000000ull);
    {
        // The inner scope destroys the port before the clock is switched back and before the
        // listener is checked.
        ScsiPort port;
        ASSERT_EQ(HXEnableAeniSCSI(port.handle(), 1000), 0u);
        const std::string user = "hxm-" + RandomText(8);
        // Valid credentials for the mutual CHAP case, so that DDB_CHAP_BIDI is the only thing
        // wrong there.
        CHAP_ENTRY good = Chap(user, RandomText(16));
        ASSERT_EQ(HXSetCHAPTableEntry(port.handle(), &good, 1), 0u);
        CHAP_ENTRY zeroInSecret = Chap(user, RandomText(16));
        // SecretLength stays 16, so the zero lies inside the secret and does not shorten it.
        zeroInSecret.Secret[4] = 0;
        ASSERT_EQ(HXSetCHAPTableEntry(port.handle(), &zeroInSecret, 2), 0u);
        CHAP_ENTRY noSecret = Chap(user, "");
        ASSERT_EQ(HXSetCHAPTableEntry(port.handle(), &noSecret, 4), 0u);
        struct Case {
            const char* what;
            HX_UINT16 ddb008;
            HX_UINT16 index;
        } cases[] = {
            {"an entry not in use", DDB_CHAP_ENABLE, 9},
            {"a secret with a zero byte", DDB_CHAP_ENABLE, 2},
            {"an empty secret", DDB_CHAP_ENABLE, 4},
            {"mutual CHAP: no credentials to check the target with", DDB_CHAP_ENABLE | DDB_CHAP_BIDI, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_EQ(SaveTarget(port.handle(), ntohs(a.sin_port), c.ddb008, c.index), 0u);
            EXPECT_EQ(port.State(kTid), 6u);
            std::array<HX_AEN_RECORD, 8> records{};
            HX_UINT32 count = 0;
            HX_UINT32 overrun = 0;
            ASSERT_EQ(HXGetAeniSCSI(port.handle(), records.data(), records.size(), &count, &overrun), 0u);
            ASSERT_EQ(count, 1u);
            EXPECT_EQ(+records[0].eventCode, hxsim::fw::kEventSessionFailed);
            EXPECT_EQ(+records[0].eventParam[1], hxsim::fw::kFailedChapUnusable);
        }
    }
    hxm_osd_use_virtual_clock(0, 0);
    // The kernel completes connections into the listen queue without an accept, so an attempted
    // login would be waiting here. A negative result means the queue is empty.
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_LT(connection, 0) << "a login was started";
    if (connection >= 0) close(connection);
    close(listener);
}

}  // namespace
}  // namespace hxm::scsitest
