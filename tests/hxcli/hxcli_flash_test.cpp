// hxcli flash run as a program on one simulated 0x6B42 adapter (--sim DIR,
// with the virtual clock for the update's pauses), with flash image files
// made by hximage: an update shows its progress, writes the regions, verifies
// them and leaves the adapter's flash holding the file's components (read
// from the simulator's state file, not through the tool); bad files and
// refused updates say why, exit 1 or 2, and leave the flash as it was.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ground/le.h"
#include "sim/firmware/data_areas.h"
#include "sim/firmware/models.h"
#include "sim/firmware/state_file.h"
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

// The progress codes of "progress N: text" lines; a code shown without its
// text (or with a stub of one) counts as 0.
std::vector<int> ProgressCodes(const std::string& out) {
    std::vector<int> codes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        int code = 0;
        char text[80] = {};
        if (std::sscanf(line.c_str(), "progress %d: %79[^\n]", &code, text) >= 1)
            codes.push_back(std::strlen(text) > 5 ? code : 0);
    }
    return codes;
}

// The JSON documents the tool wrote one after another.
std::vector<nlohmann::json> Events(const std::string& out) {
    std::istringstream in(out);
    std::vector<nlohmann::json> events;
    while (in >> std::ws && in.peek() != EOF) {
        nlohmann::json event;
        in >> event;
        events.push_back(event);
    }
    return events;
}

// The tools run as programs on the simulated adapters of one folder.
class FlashCliFixture : public ::testing::Test {
protected:
    using Run = test::ProgramRun;
    Run Program(const std::string& program, const std::vector<std::string>& args) {
        return test::RunProgram(program, args, dir_.path() / "stderr.txt");
    }
    // hxcli on the simulated adapters with the virtual clock; global options first.
    Run Hxcli(std::vector<std::string> args, std::vector<std::string> global = {"--api-features", kEnable6B42}) {
        std::vector<std::string> all = {"--sim", dir_.path().string(), "--virtual-clock"};
        all.insert(all.end(), global.begin(), global.end());
        all.insert(all.end(), args.begin(), args.end());
        return Program("hxcli", all);
    }

    test::TempDir dir_{"hxm_cli_flash"};
};

class HxcliFlashTest : public FlashCliFixture {
protected:
    void SetUp() override {
        const nlohmann::json port = {{"number", 0}, {"driver", "vna61xx"}, {"interrupt", 11},
                                     {"kind", hxsim::fw::kKindAdapter}, {"model", "vne6b42"}};
        std::ofstream(dir_.path() / "config.json") << nlohmann::json{{"ports", {port}}}.dump(2);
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
};

TEST_F(HxcliFlashTest, UpdateShowsProgressWritesTheFileAndVerifiesIt) {
    const auto file = Image("image.bin", {"--image-version", "4.2.7", "--firmware-version", "6.1.3"});
    ASSERT_EQ(Hxcli({"flash", "versions", "0"}).exitCode, 0);
    const auto before = Flash();
    ASSERT_FALSE(RegionOf(before, 0x97).empty());

    const Run update = Hxcli({"flash", "update", "0", file, "--yes"});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    // Progress codes in the family's order, each with its text, one a line.
    EXPECT_EQ(ProgressCodes(update.out), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << update.out;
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
    const std::vector<nlohmann::json> events = Events(json.out);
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

// A first-series 0x6110 adapter (instance 0) beside a later-series 0x6B42
// (instance 1): a firmware download image made by hximage goes into both
// firmware images of the first (a raw write, without progress); a file of the wrong series
// or model is refused with the reason and both adapters' flash stays as it was.
class HxcliFirstSeriesFlashTest : public FlashCliFixture {
protected:
    void SetUp() override {
        nlohmann::json ports = nlohmann::json::array();
        const char* models[] = {"vna6110", "vne6b42"};
        for (unsigned i = 0; i < 2; ++i) {
            ports.push_back({{"number", i}, {"driver", "vna6xxx"}, {"interrupt", 11},
                             {"kind", hxsim::fw::kKindAdapter}, {"model", models[i]}});
        }
        std::ofstream(dir_.path() / "config.json") << nlohmann::json{{"ports", ports}}.dump(2);
    }

    std::string Made(const std::string& name, std::vector<std::string> args) {
        const std::string path = (dir_.path() / name).string();
        args.insert(args.end(), {"-o", path});
        const Run made = Program("hximage", args);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path;
    }
    std::string Download(const std::string& name, unsigned modelNumber, const std::string& variant = "firmware") {
        return Made(name, {"fwimage", "--variant", variant, "--model-number", std::to_string(modelNumber), "--size",
                           "40000"});
    }
    // The first-series adapter's flash-resident data areas as the simulator
    // keeps them, read from a copy of its state file.
    struct Areas {
        std::vector<std::uint8_t> raw, image1, image2, bootCode, rom;
    };
    Areas FirstSeriesAreas() {
        Areas a;
        a.raw = ReadBytes(dir_.path() / "port0.areas");
        const auto copy = dir_.path() / "areas-copy";
        std::filesystem::copy_file(dir_.path() / "port0.areas", copy, std::filesystem::copy_options::overwrite_existing);
        const auto config = hxsim::fw::MakeModel("vna6110");
        if (!config) return a;
        const hxsim::fw::DataAreas areas(*config, hxsim::fw::StateFile(copy));
        a.image1 = areas.Bytes(hxsim::fw::area::kFwImage1);
        a.image2 = areas.Bytes(hxsim::fw::area::kFwImage2);
        a.bootCode = areas.Bytes(hxsim::fw::area::kBootCode);
        a.rom = areas.Bytes(hxsim::fw::area::kRom);
        return a;
    }
    std::vector<std::uint8_t> LaterSeriesFlash() { return ReadBytes(dir_.path() / "port1.flash"); }
};

TEST_F(HxcliFirstSeriesFlashTest, DownloadImageGoesIntoBothFirmwareImages) {
    const auto file = Download("fw.bin", 6110);
    const auto bytes = ReadBytes(file);
    ASSERT_EQ(bytes.size(), 40000u);
    ASSERT_EQ(Hxcli({"list"}).exitCode, 0);
    const Areas before = FirstSeriesAreas();
    ASSERT_FALSE(before.image1.empty());
    ASSERT_FALSE(std::equal(bytes.begin(), bytes.end(), before.image1.begin()));
    const auto laterBefore = LaterSeriesFlash();
    ASSERT_FALSE(laterBefore.empty());

    const Run update = Hxcli({"flash", "update", "0", file, "--yes"});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    EXPECT_TRUE(ProgressCodes(update.out).empty()) << "a raw write reports no progress: " << update.out;
    EXPECT_NE(update.out.find("writing the firmware download image"), std::string::npos) << update.out;
    EXPECT_NE(update.out.find("fw.bin: firmware download image for model 6110"), std::string::npos) << update.out;
    EXPECT_NE(update.out.find("adapter 0: firmware 03.00.12 written into both firmware images"), std::string::npos)
        << update.out;

    // Both images start with the file, the rest of each image is erased, and
    // the boot code, the ROM and the other adapter's flash are untouched.
    const Areas after = FirstSeriesAreas();
    for (const auto* image : {&after.image1, &after.image2}) {
        ASSERT_GE(image->size(), bytes.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image->begin()));
        EXPECT_TRUE(std::all_of(image->begin() + 40000, image->end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
    EXPECT_EQ(after.bootCode, before.bootCode);
    EXPECT_EQ(after.rom, before.rom);
    EXPECT_TRUE(LaterSeriesFlash() == laterBefore);

    // The same in JSON: progress events, then what was written.
    const auto second = Download("fw2.bin", 6110, "firmware-v2");
    const Run json = Hxcli({"flash", "update", "0", second, "--yes"}, {"--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const std::vector<nlohmann::json> events = Events(json.out);
    ASSERT_EQ(events.size(), 2u) << json.out;
    EXPECT_EQ(events[0]["event"], "writing");
    EXPECT_EQ(events[1]["event"], "done");
    EXPECT_EQ(events[1]["series"], "first");
    EXPECT_EQ(events[1]["imageModel"], "6110");
    EXPECT_EQ(events[1]["imageVersion"], "02.01.07");
    const auto v2 = ReadBytes(second);
    const Areas last = FirstSeriesAreas();
    ASSERT_GE(last.image2.size(), v2.size());
    EXPECT_TRUE(std::equal(v2.begin(), v2.end(), last.image1.begin()));
    EXPECT_TRUE(std::equal(v2.begin(), v2.end(), last.image2.begin()));
}

TEST_F(HxcliFirstSeriesFlashTest, WrongSeriesOrModelIsRefusedAndNothingIsWritten) {
    const auto flashFile = Made("harrier.bin", {"flashfile", "--family", "harrier"});
    std::ofstream(dir_.path() / "text.bin") << "not a firmware image\n";
    ASSERT_EQ(Hxcli({"list"}).exitCode, 0);
    struct Case {
        const char* what;
        const char* instance;
        std::string file;
        std::vector<std::string> extra;
        int exitCode;
        std::string message;  // in what the tool writes to standard error
    };
    const Case cases[] = {
        {"first-series image, later adapter", "1", Download("fw6110.bin", 6110), {"--yes"}, 1,
         "is a firmware download image for the first-series model 6110; adapter 1 (6B42, later series) takes flash "
         "image files: nothing written"},
        {"flash image file, first-series adapter", "0", flashFile, {"--yes"}, 1,
         "is a flash image file of the later series; adapter 0 (6110, first series) takes firmware download images"},
        {"image of another model", "0", Download("fw6122.bin", 6122), {"--yes"}, 1,
         "does not fit adapter 0 (6110, first series): nothing written"},
        {"bad cookie", "0", Download("cookie.bin", 6110, "bad-cookie"), {"--yes"}, 1, "does not fit adapter 0"},
        {"version area erased", "0", Download("erased.bin", 6110, "version-erased"), {"--yes"}, 1,
         "does not fit adapter 0"},
        {"not an image", "0", (dir_.path() / "text.bin").string(), {"--yes"}, 1, "does not fit adapter 0"},
        {"missing file", "0", (dir_.path() / "none.bin").string(), {"--yes"}, 1, "Bad filename"},
        {"not asked, no terminal", "0", Download("fine.bin", 6110), {}, 2, "not writing without --yes"},
    };
    for (const Case& c : cases) {
        const Areas before = FirstSeriesAreas();
        const auto laterBefore = LaterSeriesFlash();
        ASSERT_FALSE(before.raw.empty());
        ASSERT_FALSE(laterBefore.empty());
        std::vector<std::string> args = {"flash", "update", c.instance, c.file};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Run r = Hxcli(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out.find("written"), std::string::npos) << c.what << ": " << r.out;
        EXPECT_TRUE(FirstSeriesAreas().raw == before.raw) << c.what << ": the first-series flash is as it was";
        EXPECT_TRUE(LaterSeriesFlash() == laterBefore) << c.what << ": the later-series flash is as it was";
    }
}

}  // namespace
}  // namespace hxm::clitest
