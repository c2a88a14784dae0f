// hxcli list, show and the address and name commands, run as a program on
// the default simulated adapters (--sim DIR) and checked on their JSON.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/firmware/models.h"
#include "support/program_run.h"
#include "support/sim_fixture.h"

namespace hxm::clitest {
namespace {

using CliRun = test::ProgramRun;

// Runs the hxcli program as a separate process against a folder of simulated adapters and checks
// its exit codes, JSON, tables and trace log. The fixture writes the default ports into the
// folder, Hxcli puts the --sim option before the arguments, and Json asks for JSON and parses the
// answer. Runs within one test share the folder, so what one run saves must be found by the next.
// In these cases exit code 1 goes with a command that failed and 2 with arguments that were
// refused.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// GoogleTest creates a new fixture object for each test, so dir_ and the adapter configuration are
// set up anew and no test depends on changes made by another.
class HxcliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The default adapter set, written as the state folder's configuration.
        nlohmann::json ports = nlohmann::json::array();
        for (const auto& port : hxsim::fw::DefaultAdapterPorts()) ports.push_back(port.settings);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before hxcli first reads it.
        std::ofstream(dir_.path() / "config.json") << nlohmann::json{{"ports", ports}}.dump(2);
    }

    // The --sim option goes in front because args may begin with further global options, such as
    // --json or --api-features, ahead of the subcommand.
    CliRun Hxcli(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--sim", dir_.path().string()};
        all.insert(all.end(), args.begin(), args.end());
        return test::RunProgram("hxcli", all, dir_.path() / "stderr.txt");
    }

    // ASSERT macros cannot be used in a function that returns a value, so a bad exit code is only
    // recorded here. Parsing runs with exceptions off: output that is not JSON gives a discarded
    // value, which is neither array nor object, and callers check for that before they index it.
    nlohmann::json Json(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--json"};
        all.insert(all.end(), args.begin(), args.end());
        const CliRun run = Hxcli(all);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return nlohmann::json::parse(run.out, nullptr, false);
    }

    test::TempDir dir_{"hxm_hxcli"};
};

TEST_F(HxcliTest, ListShowsEveryAdapterPortInInstanceOrder) {
    const auto list = Json({"list"});
    ASSERT_TRUE(list.is_array()) << list.dump();
    const auto ports = hxsim::fw::DefaultAdapterPorts();
    ASSERT_EQ(list.size(), ports.size());
    // Counts the ports that open. Handles are expected to start at 1 and rise by one for each
    // opened port; a refused port uses up none.
    HX_UINT32 handle = 0;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(ports[i].model);
        const auto& row = list[i];
        EXPECT_EQ(row["instance"], i);
        // Expected values come from the simulator's own model and not from the tool, so both sides
        // are independent. A port without a boardPort setting counts as port 0 of its board.
        const auto config = *hxsim::fw::MakeModel(ports[i].model, ports[i].settings.value("boardPort", 0));
        if (ports[i].model == "vne6d42") {  // switched off until its feature bit is set
            EXPECT_EQ(row["status"], HX_STATUS_VERSION_MISMATCH);
            EXPECT_FALSE(row.contains("handle"));
            continue;
        }
        ASSERT_EQ(row["status"], 0) << row.dump();
        EXPECT_EQ(row["handle"], ++handle);
        const auto mac = config.Mac();
        // Six pairs of hex digits, five colons and the terminator: 12 + 5 + 1 = 18 bytes.
        char macText[18];
        std::snprintf(macText, sizeof macText, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
        EXPECT_EQ(row["mac"], macText);
        // Only the first 15 characters are compared; substr simply stops early when a string is
        // shorter.
        EXPECT_EQ(row["serialNumber"].get<std::string>().substr(0, 15), config.board.serialNumber.substr(0, 15));
        EXPECT_EQ(row["driverVersion"], config.driverVersion);
        const auto& ip = config.ipAddress;
        EXPECT_EQ(row["ipAddress"], std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                                        std::to_string(ip[2]) + "." + std::to_string(ip[3]));
        EXPECT_FALSE(row["firmwareVersion"].get<std::string>().empty());
    }
}

TEST_F(HxcliTest, ShowGivesPropertiesLimitsAndConfiguration) {
    // Two boards with different limits, for example 64 against 512 flash targets, so a fixed
    // answer in the tool cannot satisfy both cases.
    const struct {
        unsigned instance;
        const char* model;
        const char* modelCode;
        unsigned flashTargets, memoryTargets, chapEntries;
    } cases[] = {
        {1, "C110", "6110", 64, 512, 128},
        {8, "VNE6B42", "6B42", 512, 512, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance);
        const auto show = Json({"show", std::to_string(c.instance)});
        ASSERT_TRUE(show.is_object()) << show.dump();
        EXPECT_EQ(show["instance"], c.instance);
        EXPECT_EQ(show["model"], c.model);
        EXPECT_EQ(show["modelCode"], c.modelCode);
        EXPECT_EQ(show["iscsiVersion"], "1.00");
        EXPECT_TRUE(show["state"]["linkUp"].get<bool>());
        EXPECT_EQ(show["limits"]["flashTargets"], c.flashTargets);
        EXPECT_EQ(show["limits"]["memoryTargets"], c.memoryTargets);
        EXPECT_EQ(show["limits"]["chapEntries"], c.chapEntries);
        EXPECT_EQ(show["firmwareImages"].size(), 2u);
        // Nothing has been changed in this folder yet, so the address in use and the saved one
        // must agree.
        EXPECT_EQ(show["configuration"]["ipAddress"], show["ipAddress"]);
        EXPECT_FALSE(show["configuration"]["iscsiName"].get<std::string>().empty());
    }
}

// Each command is a process of its own. The values in the final show can therefore only come from
// what the two set commands stored in the adapter folder, not from memory.
TEST_F(HxcliTest, SavedAddressAndNameAreShownAfterwards) {
    const auto set = Json({"set-address", "8", "--ip", "10.1.2.3", "--mask", "255.255.0.0", "--gateway", "10.1.0.1"});
    EXPECT_EQ(set["ipAddress"], "10.1.2.3");
    const auto name = Json({"set-name", "8", "iqn.2020-01.com.example:host8"});
    EXPECT_EQ(name["iscsiName"], "iqn.2020-01.com.example:host8");
    const auto show = Json({"show", "8"});
    EXPECT_EQ(show["configuration"]["ipAddress"], "10.1.2.3");
    EXPECT_EQ(show["configuration"]["subnetMask"], "255.255.0.0");
    EXPECT_EQ(show["configuration"]["gateway"], "10.1.0.1");
    EXPECT_EQ(show["configuration"]["iscsiName"], "iqn.2020-01.com.example:host8");
}

TEST_F(HxcliTest, ErrorsAndUsage) {
    // An instance that does not exist is well-formed input, so it is a failure (1) and not a usage
    // error (2). The library's own error text goes to standard error, and standard output stays
    // empty for scripts that read it.
    const CliRun missing = Hxcli({"show", "99"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find(HXGetErrorStringiSCSI(HX_STATUS_DEVICE_NOT_FOUND)), std::string::npos) << missing.err;
    EXPECT_TRUE(missing.out.empty());

    // Arguments that are refused: a missing instance, one that is not a number, an address with
    // three parts, and a name of 300 characters.
    EXPECT_EQ(Hxcli({"show"}).exitCode, 2);
    EXPECT_EQ(Hxcli({"show", "x"}).exitCode, 2);
    EXPECT_EQ(Hxcli({"set-address", "8", "--ip", "10.1.2"}).exitCode, 2);
    EXPECT_EQ(Hxcli({"set-name", "8", std::string(300, 'a')}).exitCode, 2);
}

TEST_F(HxcliTest, TablesForPeople) {
    const CliRun list = Hxcli({"list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::istringstream lines(list.out);
    std::string header, first;
    std::getline(lines, header);
    std::getline(lines, first);
    // rfind with position 0 can only match at the start, so this asks whether the header begins
    // with INSTANCE.
    EXPECT_EQ(header.rfind("INSTANCE", 0), 0u);
    // Columns line up: the MAC column starts at the same place in every line.
    EXPECT_EQ(header.find("MAC"), first.find("02:56:4e"));
    const CliRun show = Hxcli({"show", "8"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_NE(show.out.find("MAC address:"), std::string::npos);
    EXPECT_NE(show.out.find("02:56:4e:00:10:00"), std::string::npos);
}

// Targets added through the tool are listed, survive a new run of the tool
// (the simulated flash), and a removed one is gone; on a first-series board
// (instance 0) and a later one (instance 8, the saved flash entries).
TEST_F(HxcliTest, TargetsAddedAndRemoved) {
    // Both instances live in the same folder. Instance 0 still has its second target when instance
    // 8 is tested, so the count of two below also shows that the lists are kept apart.
    for (const std::string instance : {"0", "8"}) {
        SCOPED_TRACE("instance " + instance);
        // No port is given, so the listing below must show the default, 3260.
        const auto first = Json({"add-target", instance, "--ip", "10.0.0.5", "--name", "iqn.2026-01.com.example:a"});
        const auto second =
            Json({"add-target", instance, "--ip", "10.0.0.6", "--port", "3261", "--name", "iqn.2026-01.com.example:b"});
        ASSERT_TRUE(first.is_object() && second.is_object());
        EXPECT_NE(first["index"], second["index"]);

        auto targets = Json({"targets", instance});
        ASSERT_TRUE(targets.is_array());
        ASSERT_EQ(targets.size(), 2u) << targets.dump();
        EXPECT_EQ(targets[0]["address"], "10.0.0.5");
        EXPECT_EQ(targets[0]["port"], 3260);
        EXPECT_EQ(targets[0]["name"], "iqn.2026-01.com.example:a");
        EXPECT_EQ(targets[1]["port"], 3261);

        // The index is taken from the reply to add-target, because the position in the list need
        // not be the adapter's index for the target.
        const auto removed = Json({"remove-target", instance, std::to_string(first["index"].get<int>())});
        EXPECT_EQ(removed["removed"], true);
        targets = Json({"targets", instance});
        ASSERT_EQ(targets.size(), 1u) << targets.dump();
        EXPECT_EQ(targets[0]["name"], "iqn.2026-01.com.example:b");
    }
    const CliRun bad = Hxcli({"remove-target", "8", "100000"});
    EXPECT_EQ(bad.exitCode, 2);
}

// hxcli trace runs the command after its options with the trace log on.
TEST_F(HxcliTest, TraceRunsTheCommandWithTheTraceLogOn) {
    const auto log = dir_.path() / "trace.log";
    // The options before "list" belong to trace, and the rest is the command it runs. Level 1024
    // lets entry lines into the log.
    const CliRun run = Hxcli({"trace", "--file", log.string(), "--level", "1024", "list"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("INSTANCE"), std::string::npos);  // the command's own output
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("Enter: HXGetHbaDevicePortalPropertyiSCSI"), std::string::npos);
    EXPECT_EQ(text.find("Input buffer to DeviceIoControl"), std::string::npos);  // level 4096 is above 1024

    // Without a command to run, trace is a usage error even though its options are valid.
    const CliRun none = Hxcli({"trace", "--level", "1024"});
    EXPECT_EQ(none.exitCode, 2);
}

// What people read: link speed, duplex, DHCP and link state as words with the
// raw words beside them in JSON, and a count the board leaves unreported
// (physical ports on first-series boards) as unknown.
TEST_F(HxcliTest, ShowDecodesStateWordsForPeople) {
    const auto first = Json({"show", "0"});
    // JSON null marks the unreported count, so a reader cannot mistake it for a number.
    EXPECT_TRUE(first["limits"]["physicalPorts"].is_null()) << first["limits"].dump();
    const auto later = Json({"show", "8"});
    EXPECT_EQ(later["limits"]["physicalPorts"], 2);
    const auto& state = later["state"];
    EXPECT_EQ(state["speedDuplex"], 0x3800);
    EXPECT_EQ(state["speed"], "1 Gb/s");
    EXPECT_EQ(state["duplex"], "full");
    EXPECT_EQ(state["link"], "up");
    EXPECT_EQ(state["dhcp"], 0x0E);
    // Arrays compare element by element, so the order of the phrases matters as well. The raw word
    // 0x0E has three bits set, and three phrases are expected.
    EXPECT_EQ(state["dhcpText"], nlohmann::json::parse(R"(["DHCP enabled", "DHCP lease acquired", "address configured"])"));

    const CliRun text = Hxcli({"show", "0"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("up, 1 Gb/s full duplex"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("unknown physical ports"), std::string::npos) << text.out;
    // This is the largest unsigned 32-bit number, which a word with all bits set would print as;
    // the text must say unknown instead.
    EXPECT_EQ(text.out.find("4294967295"), std::string::npos) << text.out;
}

// The 0x6D42 board is refused until its feature bit is set: hxcli says why and
// how, and --api-features sets the masks for the run.
TEST_F(HxcliTest, RefusedBoardIsExplainedAndApiFeaturesOpenIt) {
    // The refused board is the last port of the default set. Taking its instance from the size
    // keeps the test right when ports are added before it.
    const std::string instance = std::to_string(hxsim::fw::DefaultAdapterPorts().size() - 1);
    const CliRun refused = Hxcli({"show", instance});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("0x6D42 board opens only with API feature bit 0x01"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--api-features 0x0,0x1"), std::string::npos) << refused.err;

    // The two masks are separated by a comma and may be decimal or hexadecimal: this run writes 0
    // and 0x01, while the hint above has 0x0 and 0x1.
    const auto opened = Json({"--api-features", "0,0x01", "show", instance});
    EXPECT_EQ(opened["modelCode"], "6D42");
    EXPECT_EQ(opened["limits"]["chapEntries"], 512);

    // Exactly two unsigned masks are required. The list has one mask, a word, an empty second
    // mask, three masks and a negative one.
    for (const char* bad : {"1", "x,1", "1,", "1,2,3", "-1,0"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Hxcli({"--api-features", bad, "list"}).exitCode, 2);
    }
}

// --version, and --help on the tool and on every subcommand it lists.
TEST_F(HxcliTest, VersionAndHelpEverywhere) {
    const CliRun version = Hxcli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("hxcli (hxm) ", 0), 0u) << version.out;
    const CliRun help = Hxcli({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    std::istringstream lines(help.out);
    std::vector<std::string> commands;
    bool inCommands = false;
    for (std::string line; std::getline(lines, line);) {
        // Collects names between the Subcommands heading and the next line that is not indented. A
        // command has exactly two leading spaces; deeper lines continue a description and are
        // skipped. In "  list   text" the next space is at position 6, so substr(2, 4) gives
        // "list".
        if (line == "Subcommands:") inCommands = true;
        else if (!line.empty() && line[0] != ' ') inCommands = false;
        else if (inCommands && line.size() > 2 && line[2] != ' ') commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    // Guards the loop below: if the help layout changed and no names were found, it would check
    // nothing and still pass.
    EXPECT_GE(commands.size(), 8u) << help.out;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const CliRun sub = Hxcli({command, "--help"});
        EXPECT_EQ(sub.exitCode, 0) << sub.err;
        EXPECT_NE(sub.out.find("Usage: hxcli " + command), std::string::npos) << sub.out;
    }
}

}  // namespace
}  // namespace hxm::clitest
