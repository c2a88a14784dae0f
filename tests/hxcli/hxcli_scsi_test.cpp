// hxcli discover and scsi, run as a program on one simulated adapter whose
// subnet is mapped to a real target (tgtd on port 3260 of a free loopback
// address), checked on their JSON; and their usage errors.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/program_run.h"
#include "support/sim_fixture.h"
#include "support/tgtd_target.h"

namespace hxm::clitest {
namespace {

// Both tests share one fixture: it starts a target on a loopback address and writes a
// configuration whose map sends an adapter-side subnet there. Commands then run as separate hxcli
// processes that have only the --sim directory in common. The add-target run comes before the scsi
// runs because they need the index it prints.
constexpr const char* kTarget = "iqn.2026-12.test.hxm:cli-disk";

class HxcliScsi : public ::testing::Test {
protected:
    // A skip here returns before config.json is written, and GoogleTest then leaves the test body
    // out as well.
    void SetUp() override {
        address_ = test::TgtdTarget::FreeLoopbackAddress(3260);
        if (address_.empty()) GTEST_SKIP() << "no free loopback address with port 3260";
        // The one size listed is 64 MiB, yet the target shows two LUNs: tgtd keeps LUN 0 for its
        // controller, so the disk is LUN 1.
        tgtd_ = std::make_unique<test::TgtdTarget>(std::vector<test::TgtdTargetSpec>{{kTarget, {64ull << 20}}}, address_,
                                                   3260);
        if (!tgtd_->available()) GTEST_SKIP() << tgtd_->problem();
        const nlohmann::json port = {{"number", 0}, {"driver", "vna6xxx"}, {"interrupt", 11}, {"kind", "adapter"},
                                     {"model", "vne6b42"}};
        const nlohmann::json config = {{"ports", {port}},
                                       {"network", {{"map", {{{"from", "192.168.60.0/24"}, {"to", address_}}}}}}};
        std::ofstream(dir_.path() / "config.json") << config.dump(2);
    }

    using Run = test::ProgramRun;
    Run Hxcli(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--sim", dir_.path().string()};
        all.insert(all.end(), args.begin(), args.end());
        return test::RunProgram("hxcli", all);
    }
    // Output that is not JSON yields a discarded value instead of an exception, so callers assert
    // its shape before indexing into it.
    nlohmann::json Json(std::vector<std::string> args) {
        args.insert(args.begin(), "--json");
        const Run run = Hxcli(args);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        return nlohmann::json::parse(run.out, nullptr, false);
    }

    test::TempDir dir_{"hxm_cli_scsi"};
    std::string address_;
    // Held by pointer because the target can be built only once SetUp has found an address.
    std::unique_ptr<test::TgtdTarget> tgtd_;
};

TEST_F(HxcliScsi, InquiryLunsCapacityAndDiscovery) {
    const auto added = Json({"add-target", "0", "--ip", "192.168.60.9", "--name", kTarget});
    ASSERT_TRUE(added.contains("index")) << added;
    const std::string tid = std::to_string(added.at("index").get<unsigned>());

    // Each run is a new process: the adapter logs the saved entry in as it starts.
    const auto inquiry = Json({"scsi", "0", "inquiry", "--target", tid, "--lun", "1"});
    EXPECT_EQ(inquiry.value("vendor", ""), "IET");
    EXPECT_EQ(inquiry.value("product", ""), "VIRTUAL-DISK");
    // The fallback 99 differs from the expected 0, so a missing key fails instead of passing as a
    // disk.
    EXPECT_EQ(inquiry.value("deviceType", 99), 0);
    EXPECT_EQ(inquiry.value("deviceTypeName", ""), "disk");

    const auto luns = Json({"scsi", "0", "luns", "--target", tid});
    EXPECT_EQ(luns.at("luns"), nlohmann::json::array({0, 1}));
    EXPECT_EQ(luns.at("builtByScan"), false);

    const auto capacity = Json({"scsi", "0", "capacity", "--target", tid, "--lun", "1"});
    // 67108864 bytes in 512-byte blocks make 131072 blocks.
    EXPECT_EQ(capacity.value("blocks", 0ull), (64ull << 20) / 512);
    EXPECT_EQ(capacity.value("blockLength", 0u), 512u);
    EXPECT_EQ(capacity.value("size", ""), "64.0 MiB");

    const auto found = Json({"discover", "0", "--portal", "192.168.60.9"});
    ASSERT_TRUE(found.is_array()) << found;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].value("name", ""), kTarget);
    EXPECT_EQ(found[0].value("address", ""), address_) << "the target reports its own portal";
    EXPECT_EQ(found[0].value("port", 0), 3260);
}

TEST_F(HxcliScsi, UsageErrorsAndFailures) {
    EXPECT_EQ(Hxcli({"discover", "0", "--portal", "192.168.60.9:3261"}).exitCode, 2) << "the port cannot be chosen";
    EXPECT_EQ(Hxcli({"discover", "0", "--portal", "not-an-address"}).exitCode, 2);
    EXPECT_EQ(Hxcli({"scsi", "0", "format", "--target", "0"}).exitCode, 2);
    EXPECT_EQ(Hxcli({"scsi", "0", "inquiry"}).exitCode, 2) << "--target is required";
    EXPECT_EQ(Hxcli({"scsi", "0", "inquiry", "--target", "70000"}).exitCode, 2);
    // Index 9 passes argument parsing and fails only when used, hence 1, whereas 70000 is refused
    // as usage with 2.
    EXPECT_EQ(Hxcli({"scsi", "0", "inquiry", "--target", "9"}).exitCode, 1) << "no session behind entry 9";
    EXPECT_EQ(Hxcli({"discover", "0", "--portal", "192.168.61.1"}).exitCode, 1) << "unmapped: unreachable";
}

}  // namespace
}  // namespace hxm::clitest
