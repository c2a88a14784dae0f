// hxcli boot, params, network, dcbx and isns run as a program on simulated
// adapters (--sim DIR) and checked on their JSON; iSNS targets come from a
// real isnsd.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config_net/isns_server.h"
#include "sim/firmware/models.h"
#include "support/program_run.h"
#include "support/sim_fixture.h"

namespace hxm::clitest {
namespace {

using CliResult = test::ProgramRun;

class HxcliNetTest : public ::testing::Test {
protected:
    // isns: port 2's "isns" setting; network: the configuration's "network" object.
    void Configure(const nlohmann::json& isns, const nlohmann::json& network = nullptr) {
        nlohmann::json ports = nlohmann::json::array();
        const char* models[] = {"vna6132", "vne6b42", "vne6c42"};
        for (unsigned i = 0; i < 3; ++i) {
            nlohmann::json port = {{"number", i}, {"driver", "vna6xxx"}, {"interrupt", 11},
                                   {"kind", hxsim::fw::kKindAdapter}, {"model", models[i]}};
            if (i == 2 && !isns.is_null()) port["isns"] = isns;
            ports.push_back(port);
        }
        nlohmann::json config = {{"ports", ports}};
        if (network.is_object()) config["network"] = network;
        std::ofstream(dir_.path() / "config.json") << config.dump(2);
    }
    void SetUp() override { Configure(nullptr); }

    CliResult Hxcli(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--sim", dir_.path().string()};
        all.insert(all.end(), args.begin(), args.end());
        return test::RunProgram("hxcli", all);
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

// isns set through the tool (its settle pause on the virtual clock) with a
// server on the port's own subnet, which the configuration's network map
// sends to the isnsd: the adapter keeps the server it was given, and the
// next run's query reaches the isnsd through the map. An address of the
// subnet without a rule is kept too, but cannot be reached.
TEST_F(HxcliNetTest, IsnsSetGivesTheAdapterTheServerItThenQueries) {
    nettest::IsnsServer server;
    ASSERT_TRUE(server.ok()) << server.problem();
    ASSERT_TRUE(server.Register({"entity=tgt-b", "target=iqn.2026-12.test.hxm:b", "portal=127.0.0.1:3260"}));
    const auto adapter = Json({"show", "2"});
    const std::string own = adapter["configuration"]["ipAddress"];
    ASSERT_EQ(adapter["configuration"]["subnetMask"], "255.255.255.0");
    const std::string subnet = own.substr(0, own.rfind('.') + 1);
    const std::string mapped = subnet + "50", unmapped = subnet + "51";
    Configure(nullptr, {{"map", {{{"from", mapped}, {"to", "127.0.0.1:" + std::to_string(server.port())}}}}});
    const auto saved = [&] {
        std::ifstream in(dir_.path() / "port2.isns", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(Json({"isns", "2", "show"})["port"], 0) << "no server at first";

    const auto set = Json({"--virtual-clock", "isns", "2", "set", "--server", mapped});
    EXPECT_EQ(set["server"], mapped);
    // What the adapter holds: the address at 4, IPv4, the standard port at 24,
    // the selector's bit 2.
    auto fw = saved();
    ASSERT_EQ(fw.size(), 288u);
    EXPECT_EQ(fw[26] & 0x04, 0x04);
    EXPECT_EQ(std::to_string(fw[4]) + "." + std::to_string(fw[5]) + "." + std::to_string(fw[6]) + "." +
                  std::to_string(fw[7]),
              mapped);
    EXPECT_EQ(fw[20] | fw[21] << 8, 0);
    EXPECT_EQ(fw[24] | fw[25] << 8, 3205);

    const auto show = Json({"isns", "2", "show"});
    EXPECT_EQ(show["server"], mapped);
    EXPECT_EQ(show["port"], 3205);
    const auto targets = Json({"isns", "2", "targets"});
    ASSERT_EQ(targets["count"], 1) << targets.dump();
    EXPECT_EQ(targets["targets"][0]["name"], "iqn.2026-12.test.hxm:b");

    // The subnet's broadcast address is refused and changes nothing.
    EXPECT_EQ(Hxcli({"--virtual-clock", "isns", "2", "set", "--server", subnet + "255"}).exitCode, 1);
    EXPECT_EQ(saved(), fw);
    // Another address of the subnet with its own port: kept, not reachable.
    ASSERT_EQ(Hxcli({"--virtual-clock", "isns", "2", "set", "--server", unmapped + ":3999"}).exitCode, 0);
    fw = saved();
    ASSERT_EQ(fw.size(), 288u);
    EXPECT_EQ(fw[7], 51);
    EXPECT_EQ(fw[24] | fw[25] << 8, 3999);
    EXPECT_EQ(Hxcli({"isns", "2", "targets"}).exitCode, 1);
}

}  // namespace
}  // namespace hxm::clitest
