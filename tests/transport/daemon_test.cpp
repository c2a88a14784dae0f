// hxsimd as the library's driver process: its socket, a clean stop, and
// several processes sharing it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "ground/adapter_table.h"
#include "transport/transport_fixture.h"
#include "adapter/adapter_port.h"

namespace hxm::test {
namespace {

// Every test starts a daemon of its own; if that fails, the fatal assertion in SetUp keeps the
// test body from running.
class DaemonTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon_.ok()) << daemon_.error(); }
    DaemonSim daemon_;
};

TEST_F(DaemonTest, SocketIsForOwnerAndGroupOnly) {
    struct stat st;
    ASSERT_EQ(::stat(daemon_.socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits; 0660 leaves reading and writing to owner and group and
    // nothing to others.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(DaemonTest, StopsOnSigtermWithDevicesOpenAndRemovesItsSocket) {
    ScopedTableEntry open(kEntry, kAdapterPort);
    ASSERT_TRUE(open.ok());
    ASSERT_EQ(Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200).status, 0u);

    // The device stays open on purpose while the daemon stops. Stop returns a wait status, or -1
    // on failure, so it is checked before the macros take it apart.
    const int status = daemon_.Stop();
    ASSERT_NE(status, -1) << "hxsimd did not stop";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(daemon_.socketPath()));
    // The device map goes away with the daemon, while the configuration stays on disk.
    EXPECT_FALSE(std::filesystem::exists(daemon_.stateDir() / "state" / "devicemap"));
    EXPECT_TRUE(std::filesystem::exists(daemon_.stateDir() / "state" / "config.json"));

    // The device's connection is gone: the OS call fails, nothing hangs.
    EXPECT_EQ(Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200).status, HX_STATUS_IOCTL_FAILED);
}

TEST_F(DaemonTest, TwoProcessesShareOneDaemon) {
    constexpr int kRequests = 40;
    // Clearing comes before the fork, so that no request of either process is lost from the counts
    // at the end.
    daemon_.ClearJournal();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Its own device connection, its own table entry, a recognisable instance.
        int failures = 0;
        {
            // The child opens its device after the fork and so has its own connection. The inner
            // block closes it before _exit, which runs no destructors.
            ScopedTableEntry open(kEntry, kAdapterPort);
            // Leaving by _exit keeps the child from destroying its copy of daemon_ or running the
            // remaining tests. Exit code 2 means the open failed, 1 that requests failed.
            if (!open.ok()) ::_exit(2);
            for (int i = 0; i < kRequests; ++i) {
                // Failures are counted, not asserted, because a failed expectation in the child
                // would not reach the parent's test result. Instance 2 marks the child's requests,
                // instance 1 the parent's.
                failures += Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200, 2).status != 0;
            }
        }
        ::_exit(failures == 0 ? 0 : 1);
    }
    {
        ScopedTableEntry open(kEntry, kAdapterPort);
        ASSERT_TRUE(open.ok());
        for (int i = 0; i < kRequests; ++i) {
            EXPECT_EQ(Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200, 1).status, 0u);
        }
    }
    int status = 0;
    // The journal is read only after the child has ended, when all its requests have been
    // answered.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    int fromParent = 0;
    int fromChild = 0;
    for (const auto& e : daemon_.Journal()) {
        EXPECT_EQ(e.status, 0u);
        fromParent += e.instance == 1;
        fromChild += e.instance == 2;
    }
    EXPECT_EQ(fromParent, kRequests);
    EXPECT_EQ(fromChild, kRequests);
}

TEST_F(DaemonTest, ControlChannelSeesFaultRulesAsAdded) {
    std::string error;
    auto client = hxsim::ControlClient::Connect(daemon_.socketPath(), error);
    ASSERT_NE(client, nullptr) << error;
    // The reply claims a response length of 70000 with only three bytes of data; the rule has to
    // come back with both just as given.
    hxsim::FaultRule rule = CannedReply(2, {1, 2, 3}, 70000, 0, 11);
    rule.command = INT_CC_SET_DATA;
    rule.subCode = 1;
    rule.dataOffset = 4;
    rule.dataWord = 0x83000000;
    rule.uses = 3;
    rule.name = "mailbox write busy";
    ASSERT_TRUE(client->AddFault(rule, error)) << error;
    std::vector<hxsim::FaultRule> rules;
    ASSERT_TRUE(client->ListFaults(rules, error)) << error;
    ASSERT_EQ(rules.size(), 1u);
    // Comparing the JSON forms covers each field that is sent over the channel without naming them
    // one by one.
    EXPECT_EQ(nlohmann::json(rules[0]), nlohmann::json(rule));

    // A malformed rule is refused with a message and the channel stays usable.
    nlohmann::json result;
    EXPECT_FALSE(client->Call(hxsim::control::kAddFaults, {{"uses", 1}}, result, error));
    EXPECT_FALSE(error.empty());
    // The same client is used again after the refusal, which shows that the connection survived
    // it.
    EXPECT_TRUE(client->ClearFaults(error)) << error;
    ASSERT_TRUE(client->ListFaults(rules, error));
    EXPECT_TRUE(rules.empty());
}

TEST(DaemonConfigTest, ServesTheGivenConfigurationAndRefusesABadOne) {
    DaemonSim daemon(nlohmann::json{{"ports", {{{"number", 40}, {"driver", "vniso4"}, {"interrupt", 3}}}}});
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    EXPECT_TRUE(OSD_IsAdapterPort(40));
    // Port 0 belongs to the default set, so this shows that the given configuration replaces that
    // set and does not add to it.
    EXPECT_FALSE(OSD_IsAdapterPort(0));
    ScopedTableEntry open(kEntry, 40);
    ASSERT_TRUE(open.ok());
    EXPECT_EQ(Send(kEntry, EXT_CC_QUERY, EXT_SC_QUERY_DRIVER, {}, 200).status, 0u);
    // The access through at() throws on an empty journal, which fails the test instead of reading
    // past the end.
    EXPECT_EQ(daemon.Journal().at(0).port, 40u);

    DaemonSim bad(nlohmann::json{{"ports", {{{"number", 400}, {"driver", "vniso4"}}}}});
    EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace hxm::test
