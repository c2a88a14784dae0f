// hxcli flash run as a program on one simulated 0x6B42 adapter (--sim DIR,
// with the virtual clock for the update's pauses), with flash image files
// made by hximage: an update shows its progress, writes the regions, verifies
// them and leaves the adapter's flash holding the file's components (read
// from the simulator's state file, not through the tool); bad files and
// refused updates say why, exit 1 or 2, and leave the flash as it was.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ground/le.h"
#include "sim/firmware/models.h"
#include "sim/image/flash_layout.h"
#include "sim/image/vpd_image.h"
#include "support/program_run.h"
#include "support/sim_fixture.h"

namespace hxm::clitest {
namespace {

constexpr const char* kEnable6B42 = "0,0x02";  // the feature mask switch of 0x6B42 updates

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return {};
    std::vector<std::uint8_t> bytes(size);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!in) return {};
    return bytes;
}

std::vector<std::uint8_t> RegionOf(const std::vector<std::uint8_t>& flash, std::uint8_t code) {
    if (flash.size() < 0x3F1000 + 8) return {};
    const auto table = hxsim::image::DecodeLayoutTable(std::span<const std::uint8_t>(flash).subspan(0x3F1000));
    if (!table) return {};
    const auto* e = hxsim::image::FindRegion(*table, code);
    if (e == nullptr || e->start + e->size > flash.size()) return {};
    return {flash.begin() + e->start, flash.begin() + e->start + e->size};
}

std::optional<hxsim::image::ParsedVpd> VpdOf(const std::vector<std::uint8_t>& region) {
    if (region.size() < 1024) return std::nullopt;
    return hxsim::image::ParseVpd(std::span<const std::uint8_t>(region).first(1024));
}

class HxcliFlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        const nlohmann::json port = {{"number", 0}, {"driver", "vna61xx"}, {"interrupt", 11},
                                     {"kind", hxsim::fw::kKindAdapter}, {"model", "vne6b42"}};
        std::ofstream(dir_.path() / "config.json") << nlohmann::json{{"ports", {port}}}.dump(2);
    }

    using Run = test::ProgramRun;
    Run Program(const std::string& program, const std::vector<std::string>& args) {
        return test::RunProgram(program, args, dir_.path() / "stderr.txt");
    }
    // hxcli on the simulated adapter with the virtual clock; global options first.
    Run Hxcli(std::vector<std::string> args, std::vector<std::string> global = {"--api-features", kEnable6B42}) {
        std::vector<std::string> all = {"--sim", dir_.path().string(), "--virtual-clock"};
        all.insert(all.end(), global.begin(), global.end());
        all.insert(all.end(), args.begin(), args.end());
        return Program("hxcli", all);
    }
    // A flash image file made by hximage.
    std::string Image(const std::string& name, const std::vector<std::string>& options) {
        const std::string path = (dir_.path() / name).string();
        std::vector<std::string> args = {"flashfile", "--family", "harrier", "-o", path};
        args.insert(args.end(), options.begin(), options.end());
        const Run made = Program("hximage", args);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path;
    }
    // The adapter's flash as the simulator keeps it (the state is made by the
    // first run of the tool).
    std::vector<std::uint8_t> Flash() { return ReadBytes(dir_.path() / "port0.flash"); }

    test::TempDir dir_{"hxm_cli_flash"};
};

TEST_F(HxcliFlashTest, UpdateShowsProgressWritesTheFileAndVerifiesIt) {
    const auto file = Image("image.bin", {"--image-version", "4.2.7", "--firmware-version", "6.1.3"});
    ASSERT_EQ(Hxcli({"flash", "versions", "0"}).exitCode, 0);
    const auto before = Flash();
    ASSERT_FALSE(RegionOf(before, 0x97).empty());

    const Run update = Hxcli({"flash", "update", "0", file, "--yes"});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    // Progress codes in the family's order, each with its text, one a line.
    std::vector<int> codes;
    std::istringstream lines(update.out);
    for (std::string line; std::getline(lines, line);) {
        int code = 0;
        char text[80] = {};
        if (std::sscanf(line.c_str(), "progress %d: %79[^\n]", &code, text) == 2) {
            codes.push_back(code);
            EXPECT_GT(std::strlen(text), 5u) << line;
        }
    }
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_NE(update.out.find("progress 10: Adapter Update Complete"), std::string::npos);
    EXPECT_NE(update.out.find("7 regions written and read back 0x07 0x4f 0x2e 0x70 0x72 0x73 0x97"), std::string::npos)
        << update.out;
    EXPECT_NE(update.out.find("verified: the adapter holds what " + file + " says"), std::string::npos);

    // The simulator's flash holds the file's firmware; the VPD keeps the
    // board's identity and tells the new package version; the target and
    // CHAP regions are untouched.
    const auto after = Flash();
    ASSERT_EQ(after.size(), before.size());
    const auto firmware = RegionOf(after, 0x97);
    ASSERT_GE(firmware.size(), 8u);
    EXPECT_EQ(LoadLe32(firmware.data(), 4), 6u | (1u << 8) | (3u << 16));
    const auto vpdBefore = VpdOf(RegionOf(before, 0x81));
    const auto vpdAfter = VpdOf(RegionOf(after, 0x81));
    ASSERT_TRUE(vpdBefore && vpdAfter);
    EXPECT_EQ(hxsim::image::VpdValue(*vpdAfter, "SN"), hxsim::image::VpdValue(*vpdBefore, "SN"));
    EXPECT_EQ(hxsim::image::VpdValue(*vpdAfter, "VA"), "FFV04.02.07");
    for (std::uint8_t code : {0x71, 0x6A, 0x63}) {
        EXPECT_EQ(RegionOf(after, code), RegionOf(before, code)) << "region " << int(code);
    }
    // The tool's own comparison agrees, and a second run in JSON reports the
    // same as events.
    EXPECT_EQ(Hxcli({"flash", "compare", "0", file}).exitCode, 0);
    const Run json = Hxcli({"flash", "update", "0", file, "--yes"}, {"--json", "--api-features", kEnable6B42});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::istringstream in(json.out);
    std::vector<nlohmann::json> events;
    while (in >> std::ws && in.peek() != EOF) {
        nlohmann::json event;
        in >> event;
        events.push_back(event);
    }
    ASSERT_EQ(events.size(), 11u) << json.out;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(events[i]["event"], "progress");
        EXPECT_EQ(events[i]["code"], i + 1);
    }
    EXPECT_EQ(events[10]["event"], "done");
    EXPECT_EQ(events[10]["verified"], true);
    EXPECT_EQ(events[10]["regionsWritten"].size(), 7u);
    EXPECT_EQ(events[10]["after"]["BootLoader"], "6.1.3");
}

TEST_F(HxcliFlashTest, BadFilesAndRefusedUpdatesSayWhyAndWriteNothing) {
    const auto good = Image("good.bin", {});
    ASSERT_EQ(Hxcli({"flash", "versions", "0"}).exitCode, 0);
    std::ofstream(dir_.path() / "text.bin") << "not a flash image\n";
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> global;
        std::vector<std::string> extra;
        int exitCode;
        std::string message;  // in what the tool writes to standard error
    };
    const std::vector<std::string> enabled = {"--api-features", kEnable6B42};
    const Case cases[] = {
        {"no layout table", Image("sig.bin", {"--flaw", "wrong-signature"}), enabled, {"--yes"}, 1,
         "no valid image layout table"},
        {"component checksum", Image("sum.bin", {"--flaw", "component-checksum-off"}), enabled, {"--yes"}, 1,
         "a component fails its check"},
        {"another family", Image("family.bin", {"--flaw", "wrong-family"}), enabled, {"--yes"}, 1,
         "does not fit adapter 0: Flash Update Error - incorrect flash image"},
        {"not a flash image", (dir_.path() / "text.bin").string(), enabled, {"--yes"}, 1,
         "no valid image layout table"},
        {"missing file", (dir_.path() / "none.bin").string(), enabled, {"--yes"}, 1, "file access"},
        {"updates switched off", good, {}, {"--yes"}, 1, "updates of this model are switched off"},
        {"not asked, no terminal", good, enabled, {}, 2, "not writing without --yes"},
    };
    for (const Case& c : cases) {
        const auto before = Flash();
        ASSERT_FALSE(before.empty());
        std::vector<std::string> args = {"flash", "update", "0", c.file};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Run r = Hxcli(args, c.global);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out.find("progress 2"), std::string::npos) << c.what << ": no region step began";
        EXPECT_EQ(r.err.find("reads back different"), std::string::npos)
            << c.what << ": no region of an earlier comparison is blamed";
        EXPECT_TRUE(Flash() == before) << c.what << ": the flash is as it was";
    }
    // The virtual clock is for simulated adapters only.
    const Run real = Program("hxcli", {"--virtual-clock", "list"});
    EXPECT_EQ(real.exitCode, 2);
    EXPECT_NE(real.err.find("--virtual-clock needs --sim"), std::string::npos) << real.err;
}

}  // namespace
}  // namespace hxm::clitest
