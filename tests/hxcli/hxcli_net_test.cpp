// hxcli boot, params, network, dcbx and isns run as a program on simulated
// adapters (--sim DIR) and checked on their JSON; iSNS targets come from a
// real isnsd.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config_net/isns_server.h"
#include "sim/firmware/models.h"
#include "support/sim_fixture.h"

namespace hxm::clitest {
namespace {

struct CliResult {
    int exitCode = -1;
    std::string out;
};

class HxcliNetTest : public ::testing::Test {
protected:
    void Configure(const nlohmann::json& isns) {
        nlohmann::json ports = nlohmann::json::array();
        const char* models[] = {"vna6132", "vne6b42", "vne6c42"};
        for (unsigned i = 0; i < 3; ++i) {
            nlohmann::json port = {{"number", i}, {"driver", "vna6xxx"}, {"interrupt", 11},
                                   {"kind", hxsim::fw::kKindAdapter}, {"model", models[i]}};
            if (i == 2 && !isns.is_null()) port["isns"] = isns;
            ports.push_back(port);
        }
        std::ofstream(dir_.path() / "config.json") << nlohmann::json{{"ports", ports}}.dump(2);
    }
    void SetUp() override { Configure(nullptr); }

    CliResult Hxcli(const std::vector<std::string>& args) {
        std::string command = "'" + std::string(HXM_BINARY_DIR) + "/hxcli' --sim '" + dir_.path().string() + "'";
        for (const auto& a : args) command += " '" + a + "'";
        command += " 2>/dev/null";
        CliResult run;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return run;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
        const int status = pclose(pipe);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }
    nlohmann::json Json(std::vector<std::string> args) {
        args.insert(args.begin(), "--json");
        const CliResult run = Hxcli(args);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        return nlohmann::json::parse(run.out, nullptr, false);
    }

    test::TempDir dir_{"hxm_hxcli_net"};
};

TEST_F(HxcliNetTest, BootSettingsAndParameters) {
    auto boot = Json({"boot", "1", "show"});
    ASSERT_TRUE(boot.is_object()) << boot.dump();
    EXPECT_EQ(boot["mode"], 1);
    EXPECT_EQ(boot["bootcode"]["type"], "x86");
    EXPECT_EQ(boot["fcoeBootPortSum"], 1);
    ASSERT_EQ(Hxcli({"boot", "1", "set", "--target", "3", "--lun", "7", "--mode", "2"}).exitCode, 0);
    ASSERT_EQ(Hxcli({"boot", "1", "dhcp", "on"}).exitCode, 0);
    boot = Json({"boot", "1"});
    EXPECT_EQ(boot["mode"], 2);
    EXPECT_EQ(boot["target"], 3);
    EXPECT_EQ(boot["lun"], 7);
    EXPECT_EQ(boot["dhcp"]["flags"], 0x00C0);
    EXPECT_EQ(Hxcli({"boot", "1", "set", "--mode", "9"}).exitCode, 2);

    ASSERT_EQ(Hxcli({"params", "1", "alias", "rack-12"}).exitCode, 0);
    EXPECT_EQ(Json({"params", "1", "show"})["alias"], "rack-12");
    ASSERT_EQ(Hxcli({"params", "0", "set", "--tcp-window", "4096"}).exitCode, 0);
    EXPECT_EQ(Json({"params", "0"})["tcpMaxWindowSize"], 4096);
    EXPECT_EQ(Hxcli({"params", "1", "set", "--tcp-window", "4096"}).exitCode, 1);  // not on the later series
}

TEST_F(HxcliNetTest, NetworkTablesAndLink) {
    const auto neighbors = Json({"network", "1", "neighbors"});
    ASSERT_EQ(neighbors["neighbors"].size(), 4u);
    EXPECT_EQ(neighbors["neighbors"][0]["address"], "fe80::1");
    EXPECT_TRUE(neighbors["neighbors"][0]["router"].get<bool>());
    const auto routes = Json({"network", "1", "routes"});
    EXPECT_EQ(routes["routers"].size(), 1u);
    EXPECT_EQ(routes["prefixes"][0]["prefix"], "2001:db8:10:1::/64");
    EXPECT_EQ(Hxcli({"network", "1", "solicit"}).exitCode, 0);
    ASSERT_EQ(Hxcli({"network", "0", "link", "--speed", "100", "--flow", "on"}).exitCode, 0);
    EXPECT_EQ(Json({"network", "0", "show"})["linkWord"], 0x0202);
    EXPECT_EQ(Hxcli({"network", "0", "tcp-window", "8192"}).exitCode, 0);
    EXPECT_EQ(Hxcli({"network", "0", "link", "--speed", "77"}).exitCode, 2);
}

TEST_F(HxcliNetTest, DcbxSettingsAndData) {
    const auto dcbx = Json({"dcbx", "2", "show"});
    ASSERT_TRUE(dcbx.is_object()) << dcbx.dump();
    EXPECT_EQ(dcbx["settings"]["priority"], 4);
    EXPECT_TRUE(dcbx["current"]["valid"].get<bool>());
    EXPECT_TRUE(dcbx["peerValid"].get<bool>());
    EXPECT_EQ(dcbx["peer"]["groups"][0]["bandwidth"], 40);
    EXPECT_EQ(dcbx["current"]["applications"][1]["protocol"], 3260);
    ASSERT_EQ(Hxcli({"dcbx", "1", "set", "--bandwidth", "70"}).exitCode, 0);
    EXPECT_EQ(Json({"dcbx", "1"})["settings"]["bandwidth"], 70);
    EXPECT_EQ(Hxcli({"dcbx", "1", "set", "--bandwidth", "70", "--remaining", "5"}).exitCode, 1);
}

TEST_F(HxcliNetTest, IsnsTargetsFromARealServer) {
    nettest::IsnsServer server;
    ASSERT_TRUE(server.ok()) << server.problem();
    ASSERT_TRUE(server.Register({"entity=tgt-a", "target=iqn.2026-12.test.hxm:a", "portal=127.0.0.1:3260",
                                 "portal=127.0.0.2:3260"}));
    Configure({{"server", "127.0.0.1"}, {"port", server.port()}});
    const auto show = Json({"isns", "2", "show"});
    EXPECT_EQ(show["server"], "127.0.0.1");
    EXPECT_EQ(show["port"], server.port());
    const auto targets = Json({"isns", "2", "targets"});
    ASSERT_EQ(targets["count"], 2);
    EXPECT_EQ(targets["targets"][0]["name"], "iqn.2026-12.test.hxm:a");
    EXPECT_EQ(Hxcli({"isns", "2", "set", "--server", "not-an-address"}).exitCode, 2);
}

}  // namespace
}  // namespace hxm::clitest
