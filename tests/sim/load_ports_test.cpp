// Replacing the ports of a running daemon through its control channel, as a
// test in another process (a Windows test under wine) starts its adapters.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "osdep/osd.h"
#include "sim/driver/control_client.h"
#include "support/sim_fixture.h"

namespace hxsim {
namespace {

// Each pair starts with a string, so the braces build a JSON object. Number and driver vary
// between tests, while interrupt and kind stay fixed.
nlohmann::json BasicPort(std::uint32_t number, const char* driver = "vna61xx") {
    return {{"number", number}, {"driver", driver}, {"interrupt", 5}, {"kind", "basic"}};
}

// The order of the list is kept, so comparing the result also checks the order of the ports. A
// port without a "number" makes at() throw, which fails the test.
std::vector<std::uint32_t> Numbers(const nlohmann::json& ports) {
    std::vector<std::uint32_t> numbers;
    for (const auto& p : ports) numbers.push_back(p.at("number").get<std::uint32_t>());
    return numbers;
}

// The open goes through the library and its device map, not the control channel, so it shows what
// a user of the library would find. The handle is closed at once, and none stays open while a test
// replaces the ports.
bool Opens(std::uint32_t port) {
    HX_UINT32 osError = 0;
    const OSD_HANDLE handle = OSD_OpenPortHandle(port, &osError);
    if (handle == OSD_INVALID_HANDLE) return false;
    OSD_ClosePortHandle(handle);
    return true;
}

TEST(LoadPorts, ReplacesEveryPortAndStartsAFreshJournalAndFaultSet) {
    hxm::test::DaemonSim daemon(nlohmann::json{{"ports", {BasicPort(0), BasicPort(1)}}});
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    std::string error;
    auto control = ControlClient::Connect(daemon.socketPath(), error);
    ASSERT_NE(control, nullptr) << error;
    FaultRule rule;
    rule.action = "fail";
    rule.name = "before";
    // The rule is stored before the ports are replaced, so that the empty fault list further down
    // proves it was dropped.
    ASSERT_TRUE(control->AddFault(rule, error)) << error;
    // Port 0 opens here, so its failure to open after the load comes from the replacement and not
    // from the setup.
    ASSERT_TRUE(Opens(0));

    nlohmann::json ports;
    ASSERT_TRUE(control->LoadPorts({{"ports", {BasicPort(3), BasicPort(9, "other")}}}, ports, error)) << error;
    EXPECT_EQ(Numbers(ports), (std::vector<std::uint32_t>{3, 9}));
    nlohmann::json listed;
    ASSERT_TRUE(control->ListPorts(listed, error)) << error;
    // The reply to LoadPorts and a separate listing must agree, so the reply describes the ports
    // now in place.
    EXPECT_EQ(listed, ports);
    std::vector<FaultRule> rules;
    ASSERT_TRUE(control->ListFaults(rules, error)) << error;
    EXPECT_TRUE(rules.empty());
    std::vector<JournalEntry> journal;
    ASSERT_TRUE(control->ReadJournal(journal, error)) << error;
    EXPECT_TRUE(journal.empty());
    // The daemon's device map names the new ports only.
    EXPECT_FALSE(Opens(0));
    EXPECT_TRUE(Opens(3));

    // Without a configuration: the daemon's own again.
    ASSERT_TRUE(control->LoadPorts(nullptr, ports, error)) << error;
    // Ports 0 and 1 are those the daemon was started with. Loading 3 and 9 in between did not
    // replace the configuration it falls back to.
    EXPECT_EQ(Numbers(ports), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_TRUE(Opens(0));
    EXPECT_FALSE(Opens(3));
}

// A load is all or nothing: when it fails, the ports in place before it must still be listed and
// still open.
TEST(LoadPorts, AConfigurationThatCannotBeBuiltChangesNothing) {
    hxm::test::DaemonSim daemon(nlohmann::json{{"ports", {BasicPort(2)}}});
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    std::string error;
    auto control = ControlClient::Connect(daemon.socketPath(), error);
    ASSERT_NE(control, nullptr) << error;
    // The configurations fail for different reasons: a kind that does not exist, port number 200,
    // and a "ports" value that is a string instead of a list.
    const nlohmann::json bad[] = {
        {{"ports", {{{"number", 4}, {"driver", "vna61xx"}, {"interrupt", 5}, {"kind", "no-such-kind"}}}}},
        {{"ports", {BasicPort(200)}}},
        {{"ports", "none"}},
    };
    for (const auto& config : bad) {
        nlohmann::json ports;
        // The message is cleared on each round, otherwise the text left by the previous
        // configuration would satisfy the check that an error was given.
        error.clear();
        EXPECT_FALSE(control->LoadPorts(config, ports, error)) << config.dump();
        EXPECT_FALSE(error.empty());
    }
    nlohmann::json listed;
    ASSERT_TRUE(control->ListPorts(listed, error)) << error;
    // Port 2 is checked after all the failed loads, through the control channel and then by
    // opening it, so neither the driver's ports nor the device map was disturbed.
    EXPECT_EQ(Numbers(listed), (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(Opens(2));
}

}  // namespace
}  // namespace hxsim
