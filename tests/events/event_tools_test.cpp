// hxsimctl against a running hxsimd (ports, events, link, journal, faults,
// usage errors, a simulator that is not running) and hxcli events fed by it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "events/events_fixture.h"

// Runs hxsimctl and hxcli as child processes and judges them by exit code and combined output. The
// fixture starts a simulator daemon with two adapter ports for each test. Ctl hands the folder of
// the daemon's socket to the tool, while a separate control connection reads adapter state back
// without the tool in between. Events raised with the tool are consumed either in this process
// through the public API or by a spawned hxcli, whose output file the test polls.
extern char** environ;

namespace hxm::eventstest {
namespace {

struct ToolRun {
    // Stays -1 when the pipe cannot be opened or the child ends by a signal, so it matches none of
    // the codes 0, 1 and 2 expected below.
    int exitCode = -1;
    std::string out;  // standard output and error
};

ToolRun RunTool(const std::string& command) {
    ToolRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
    // Comes after end of file, so a tool with much output is not cut off. pclose returns a wait
    // status, from which the exit code still has to be extracted.
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class EventToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        daemon_ = std::make_unique<test::DaemonSim>(TwoAdapters());
        ASSERT_TRUE(daemon_->ok()) << daemon_->error();
        state_ = daemon_->socketPath().parent_path().string();
        std::string error;
        control_ = hxsim::ControlClient::Connect(daemon_->socketPath(), error);
        ASSERT_NE(control_, nullptr) << error;
    }
    ToolRun Ctl(const std::string& args) {
        // The shell splits args into words, so a path inside args needs quotes of its own.
        return RunTool("'" + std::string(HXM_BINARY_DIR) + "/hxsimctl' --state '" + state_ + "' " + args);
    }
    nlohmann::json EventState(std::uint32_t port) {
        nlohmann::json result;
        std::string error;
        EXPECT_TRUE(control_->DeviceControl(port, "events", nullptr, result, error)) << error;
        return result;
    }
    // Declared before control_ and therefore destroyed after it, so the connection goes away
    // first.
    std::unique_ptr<test::DaemonSim> daemon_;
    std::unique_ptr<hxsim::ControlClient> control_;
    std::string state_;
};

TEST_F(EventToolsTest, PortsListNumberModelAndMac) {
    const ToolRun run = Ctl("ports --json");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // With exceptions off, bad JSON gives a discarded value, which fails the is_array check and
    // gets the output printed.
    const auto ports = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(ports.is_array()) << run.out;
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].at("number"), kPortA);
    EXPECT_EQ(ports[0].at("model"), "vne6b42");
    const std::string mac = ports[0].at("mac");
    // Six pairs of hex digits and five colons make 17 characters. The digits after the prefix
    // depend on the process id, so only the prefix is compared.
    EXPECT_EQ(mac.size(), 17u);
    EXPECT_EQ(mac.rfind("02:ee:", 0), 0u) << mac;
    EXPECT_EQ(ports[1].at("model"), "vne6c42");
    const ToolRun table = Ctl("ports");
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_NE(table.out.find(mac), std::string::npos) << table.out;
}

TEST_F(EventToolsTest, AenAndLinkRaiseDriverEventsAsTheLibraryRetrievesThem) {
    // The library switches reporting on; hxsimctl then feeds the queue.
    hxm_osd_set_device_map((daemon_->socketPath().parent_path() / "devicemap").c_str());
    ResetTable();
    HX_UINT32 h = 0;
    ASSERT_EQ(HXOpenDeviceiSCSI(0, &h), 0u);
    // Wiped before reporting is enabled, so that nothing left under this MAC address is counted
    // among the four events.
    AreaView(globalDevice[h].mac_addr).Wipe();
    ASSERT_EQ(HXEnableAeniSCSI(h, 1000), 0u);
    EXPECT_EQ(Ctl("aen 1 0x8100 0x10 010 12").exitCode, 0);  // hex, octal, decimal
    EXPECT_EQ(Ctl("aen 1 0x8101").exitCode, 0);               // missing parameters are 0
    EXPECT_EQ(Ctl("link 1 down").exitCode, 0);
    EXPECT_EQ(Ctl("link 1 up").exitCode, 0);
    EXPECT_EQ(EventState(kPortA).at("queued"), 4);
    HX_AEN_RECORD records[8];
    HX_UINT32 count = 0;
    HX_UINT32 overrun = 0;
    ASSERT_EQ(HXGetAeniSCSI(h, records, 8, &count, &overrun), 0u);
    ASSERT_EQ(count, 4u);
    const HX_AEN_RECORD first = records[0];
    EXPECT_EQ(first.eventCode, 0x8100u);
    // 0x10 is 16, 010 read as octal is 8, 12 stays 12, and the fourth parameter was not given.
    EXPECT_EQ(first.eventParam[0], 16u);
    EXPECT_EQ(first.eventParam[1], 8u);
    EXPECT_EQ(first.eventParam[2], 12u);
    EXPECT_EQ(first.eventParam[3], 0u);
    const HX_AEN_RECORD second = records[1];
    EXPECT_EQ(second.eventParam[0], 0u);
    const HX_AEN_RECORD third = records[2];
    const HX_AEN_RECORD fourth = records[3];
    EXPECT_EQ(third.eventCode, hxsim::fw::kEventLinkDown);
    EXPECT_EQ(fourth.eventCode, hxsim::fw::kEventLinkUp);
    EXPECT_EQ(HXCloseDeviceiSCSI(h), 0u);
    hxm_osd_set_device_map(nullptr);
    ResetTable();
}

TEST_F(EventToolsTest, JournalAndFaultsThroughTheControlChannel) {
    const std::string rule = state_ + "/rule.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool reads it. The command is 0xF0001003, in decimal because JSON has no hexadecimal.
    std::ofstream(rule) << R"({"name": "busy", "action": "reply", "uses": 1, "command": 4026535939, "status": 2})";
    EXPECT_EQ(Ctl("fault add '" + rule + "'").exitCode, 0);
    ToolRun list = Ctl("fault list");
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("\"busy\""), std::string::npos) << list.out;
    EXPECT_EQ(Ctl("fault clear").exitCode, 0);
    EXPECT_EQ(Ctl("fault list").out.find("busy"), std::string::npos);

    daemon_->ClearJournal();
    EXPECT_EQ(Ctl("ports").exitCode, 0);
    ToolRun journal = Ctl("journal --json --clear");
    EXPECT_EQ(journal.exitCode, 0);
    EXPECT_TRUE(nlohmann::json::parse(journal.out, nullptr, false).is_array()) << journal.out;
    EXPECT_EQ(daemon_->Journal().size(), 0u);
}

TEST_F(EventToolsTest, BadArgumentsAreUsageErrorsAndAMissingSimulatorIsReported) {
    // Exit code 2 stands for a command line that is itself wrong, 1 for a well-formed command that
    // could not be carried out. 0x100000000 is 2^32, the first value that needs a 33rd bit.
    const char* const bad[] = {
        "",                    // no command
        "aen",                 // no port
        "aen 1",               // no code
        "aen x 1",             // not a number
        "aen 1 0x8001 1 2 3 4 5 6 7 8",  // eight parameters
        "aen 1 -1",            // negative
        "aen 1 0x100000000",   // beyond 32 bits
        "link 1 sideways",
        "journal --yaml",
        "fault",
        "fault add",
        "ports extra",
        "frobnicate",
    };
    for (const char* args : bad) EXPECT_EQ(Ctl(args).exitCode, 2) << args;
    EXPECT_EQ(RunTool("'" + std::string(HXM_BINARY_DIR) + "/hxsimctl' ports").exitCode, 2);  // no --state
    // Refused by the simulator: no such port.
    const ToolRun refused = Ctl("aen 77 1");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("no port 77"), std::string::npos) << refused.out;
    // No simulator in the folder.
    test::TempDir empty("hxm_nosim");
    const ToolRun none = RunTool("'" + std::string(HXM_BINARY_DIR) + "/hxsimctl' --state '" + empty.path().string() +
                             "' ports");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.out.find("no simulator is running"), std::string::npos) << none.out;
}

TEST_F(EventToolsTest, HxcliEventsFollowsUntilInterrupted) {
    const std::string deviceMap = (daemon_->socketPath().parent_path() / "devicemap").string();
    const std::string out = state_ + "/events.out";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("HXM_DEVICE_MAP=" + deviceMap);
    std::vector<char*> envp;
    // Pointers are taken only once env is complete, since a growing vector moves its strings and
    // would leave them dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = std::string(HXM_BINARY_DIR) + "/hxcli";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order added: standard output is already the file when standard error
    // is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("events"), const_cast<char*>("0"),
                    const_cast<char*>("--follow"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child creates the file, so it may not exist at the first call; the read then gives an
    // empty string and polling goes on.
    auto contents = [&] {
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto waitFor = [&](const std::string& text) {
        // At most 500 waits of 10 ms, about five seconds; the final read below decides the result.
        for (int i = 0; i < 500 && contents().find(text) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return contents().find(text) != std::string::npos;
    };
    EXPECT_TRUE(waitFor("watching the events of adapter 0")) << contents();
    EXPECT_EQ(Ctl("aen 1 0x8030 5").exitCode, 0);
    EXPECT_EQ(Ctl("aen 1 0x8031 5 2").exitCode, 0);
    EXPECT_EQ(Ctl("aen 1 0x8032 6 4").exitCode, 0);
    EXPECT_EQ(Ctl("aen 1 0x8032 7 9").exitCode, 0);
    EXPECT_EQ(Ctl("link 1 down").exitCode, 0);
    EXPECT_TRUE(waitFor("link down (0x8002) port=0")) << contents();
    // Link down was raised last, so once its line is there the session lines can be checked
    // without waiting. The newline in each text pins the end of the line: a login shows no reason,
    // and reason 9 has no name after it.
    EXPECT_NE(contents().find("session logged in (0x8030) target=5\n"), std::string::npos) << contents();
    EXPECT_NE(contents().find("session logged out (0x8031) target=5 reason=2 (reset)\n"), std::string::npos)
        << contents();
    EXPECT_NE(contents().find("session failed (0x8032) target=6 reason=4 (CHAP settings unusable)\n"),
              std::string::npos)
        << contents();
    EXPECT_NE(contents().find("session failed (0x8032) target=7 reason=9\n"), std::string::npos)
        << "a reason without a name is the number alone\n"
        << contents();
    kill(pid, SIGINT);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Only 0 means the child is still running. If the loop has already reaped it, this call
    // returns -1 and status keeps what the loop received.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "hxcli events did not end on SIGINT";
    }
    // hxcli has to handle SIGINT and exit with 0; being killed by the signal would fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // It detached: the last instance switched reporting off.
    EXPECT_EQ(EventState(kPortA).at("mask"), 0);
}

}  // namespace
}  // namespace hxm::eventstest
