// Port settings of the chip record, the board identifiers and the VPD: what
// they change in the adapter's records, what they leave, and the malformed
// values that refuse the port.
#include <nlohmann/json.hpp>

#include "sim/firmware/adapter_config.h"
#include "sim/firmware/adapter_kind.h"
#include "sim/firmware/chip_queries.h"
#include "sim/firmware/nvram.h"
#include "sim/image/flash_image.h"
#include "sim/image/vpd_image.h"
#include "simfw/simfw_support.h"
#include "support/vpd_setting.h"

namespace hxsim::fw::test {
namespace {

// The settings are applied on top of the model's own values, so whatever a test does not name is
// still the model's. A setting that is refused fails the test with its message.
AdapterConfig Configured(const char* model, const nlohmann::json& settings) {
    auto config = MakeModel(model);
    EXPECT_TRUE(config.has_value());
    std::string error;
    EXPECT_TRUE(ApplySettings(settings, *config, error)) << error;
    return *config;
}

using hxm::test::VpdPairs;

TEST(ChipSettings, DeviceIdAloneKeepsTheOtherIdsAndTheRevisionWordIsBuiltFromBothSettings) {
    const auto c = Configured("vna6122", {{"deviceId", 0x6E22}, {"chipRevision", 0x33}, {"chipRevisionValid", false}});
    const auto chip = BuildChipRecord(c);
    EXPECT_EQ(hxm::LoadLe16(chip.data(), 0), 0x1F3D);
    // Only the word at offset 2 takes the new id. The words at 0, 4 and 6 are not named in the
    // settings and keep the model's values.
    EXPECT_EQ(hxm::LoadLe16(chip.data(), 2), 0x6E22);
    EXPECT_EQ(hxm::LoadLe16(chip.data(), 4), 0x1F3D);
    EXPECT_EQ(hxm::LoadLe16(chip.data(), 6), 0x0122);
    // With the valid flag off, the word is the bare revision, 0x0033. The second half leaves the
    // flag out and gets 0x4033, which is 0x4000 plus 0x33, so the flag is on unless a setting
    // turns it off.
    EXPECT_EQ(hxm::LoadLe16(chip.data(), 10), 0x0033);
    // Overriding the device id with 0x6E22 does not stop the adapter from counting as Gen2.
    EXPECT_EQ(c.generation(), Generation::Gen2);

    const auto valid = Configured("vne6b42", {{"chipRevision", 0x33}, {"subVendorId", 0xAAAA}, {"subSystemId", 0xBBBB}});
    const auto record = BuildChipRecord(valid);
    EXPECT_EQ(hxm::LoadLe16(record.data(), 4), 0xAAAA);
    EXPECT_EQ(hxm::LoadLe16(record.data(), 6), 0xBBBB);
    EXPECT_EQ(hxm::LoadLe16(record.data(), 10), 0x4033);
}

TEST(ChipSettings, TheFirmwareStatesBoardIdOverridesBoardIdOnlyThere) {
    const auto c = Configured("vna6122", {{"mailboxBoardId", 0x0D}, {"boardId", 7}});
    // The two settings end up in separate fields, and neither spills into the other. The NVRAM
    // below is built with the value of "boardId", 7.
    EXPECT_EQ(c.mailboxBoardId, 0x0D);
    EXPECT_EQ(c.chipRecordBoardId, 7);
    const auto nvram = BuildNvram(c);
    EXPECT_EQ(hxm::LoadLe16(nvram.data(), kNvramBoardParams + 16), 7);
}

TEST(VpdSettings, FieldsLandInTheFlashVpdRegionInTheirOrder) {
    // V9 comes before PN on purpose in this check: a build that sorted the keywords or put PN
    // first would fail the comparison of the order.
    const nlohmann::json vpd = {{"identifier", "ID"},
                                {"readOnly", VpdPairs({{"V9", "112233"}, {"PN", "P"}})},
                                {"readWrite", VpdPairs({{"VZ", "W"}})}};
    const auto c = Configured("vne6c42", {{"vpd", vpd}, {"serialNumber", "NOT-IN-VPD"}});
    std::string error;
    const auto image = image::BuildFlashImage(c.board, c.flaws, error);
    ASSERT_TRUE(image.has_value()) << error;
    const auto region = image::RegionBytes(*image, image::region::kVpd);
    ASSERT_TRUE(region.has_value());
    // The parser gets only the first kFlashVpdSize bytes of the region, the part that is set aside
    // for the VPD.
    const auto walked = image::ParseVpd(std::span(region->data(), image::kFlashVpdSize));
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(walked->identifier, "ID");
    std::vector<std::string> readOnly, readWrite;
    for (const auto& f : walked->readOnly) readOnly.push_back(f.keyword);
    for (const auto& f : walked->readWrite) readWrite.push_back(f.keyword);
    // V9 and PN are from the settings, and the build adds VA and RV behind them. In the PCI VPD
    // format RV carries the checksum and closes the read-only part, so a field placed after it
    // would be wrong. RW likewise closes the writable part.
    EXPECT_EQ(readOnly, (std::vector<std::string>{"V9", "PN", "VA", "RV"}));
    EXPECT_EQ(readWrite, (std::vector<std::string>{"VZ", "RW"}));
    EXPECT_EQ(walked->readOnly[0].value, "112233");
    // Index 2 is VA, a field the settings did not give, so its value is supplied by the build.
    EXPECT_EQ(walked->readOnly[2].value, "FFV04.01.23");
    EXPECT_EQ(walked->readWrite[0].value, "W");
    EXPECT_TRUE(walked->endTag);
    EXPECT_TRUE(walked->checksumOk);
    // The serial number still names the board elsewhere.
    const auto nvram = BuildNvram(c);
    // The text is read up to its first zero byte, so the field has to be terminated. The VPD list
    // above has no SN, because a given "readOnly" list stands as it is and the serial number is
    // not added to it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nvram.data()) + kNvramBoardParams + 36), "NOT-IN-VPD");
}

// Only "readOnly" is given, so the identifier must equal that of an unchanged vne6b42, and the
// writable part must hold its one field, YA.
TEST(VpdSettings, LeftOutPartsAreTheBoards) {
    const auto c = Configured("vne6b42", {{"vpd", {{"readOnly", VpdPairs({{"SN", "S"}})}}}});
    const auto contents = image::BoardVpd(c.board, image::kFlashVpdSize);
    EXPECT_EQ(contents.identifier, MakeModel("vne6b42")->board.identifier);
    ASSERT_EQ(contents.readWrite.size(), 1u);
    EXPECT_EQ(contents.readWrite[0].keyword, "YA");
}

// The name becomes part of the gtest name, so it must be unique and may use only letters and
// digits. The error is compared as a whole, so a changed wording in ApplySettings has to be
// changed here too.
struct RefusedCase {
    const char* name;
    const char* model;
    nlohmann::json settings;
    const char* error;
};

class RefusedSettingTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSettingTest, NamesWhatIsWrong) {
    const RefusedCase& c = GetParam();
    auto config = MakeModel(c.model);
    // The config is dereferenced below, so a model that cannot be built has to end the test here.
    ASSERT_TRUE(config.has_value());
    std::string error;
    EXPECT_FALSE(ApplySettings(c.settings, *config, error));
    EXPECT_EQ(error, c.error);
}

// Limits are tried one step outside: 0x10000 is 65535 + 1, 256 is 255 + 1, and "PNX" has one
// character too many. In TooBigForFlash each field takes 3 bytes of keyword and length plus 255 of
// value, so four need 1032 of the 1024 bytes. In TooBigForNvram the one field takes 123 of 128,
// and the 5 left cannot hold the rest. FieldsAsObject leaves out VpdPairs, so its braces build an
// object instead of a list of pairs.
const RefusedCase kRefused[] = {
    {"DeviceIdTooLarge", "vne6b42", {{"deviceId", 0x10000}}, "\"deviceId\" must be a number from 0 to 65535"},
    {"DeviceIdNegative", "vne6b42", {{"deviceId", -1}}, "\"deviceId\" must be a number from 0 to 65535"},
    {"RevisionTooLarge", "vne6b42", {{"chipRevision", 256}}, "\"chipRevision\" must be a number from 0 to 255"},
    {"ValidNotBool", "vne6b42", {{"chipRevisionValid", 1}}, "\"chipRevisionValid\" must be true or false"},
    {"VpdNotObject", "vne6b42", {{"vpd", "PN"}}, "\"vpd\" must be an object"},
    {"FieldsAsObject", "vne6b42", {{"vpd", {{"readOnly", {{"PN", "P"}}}}}},
     "\"vpd\" \"readOnly\" must be a list of [keyword, value] pairs"},
    {"LongKeyword", "vne6b42", {{"vpd", {{"readWrite", VpdPairs({{"PNX", "P"}})}}}},
     "\"vpd\" \"readWrite\": a keyword is two characters and a value at most 255 bytes"},
    {"LongValue", "vne6b42", {{"vpd", {{"readOnly", VpdPairs({{"PN", std::string(256, 'p')}})}}}},
     "\"vpd\" \"readOnly\": a keyword is two characters and a value at most 255 bytes"},
    {"TwoDefects", "vne6b42", {{"vpd", {{"noEndTag", true}, {"badChecksum", true}}}},
     "\"vpd\" takes one of \"noEndTag\" and \"badChecksum\""},
    {"FlagNotBool", "vne6b42", {{"vpd", {{"noEndTag", "yes"}}}}, "\"noEndTag\" must be true or false"},
    {"TooBigForFlash", "vne6b42",
     {{"vpd", {{"readOnly", VpdPairs({{"V1", std::string(255, 'a')}, {"V2", std::string(255, 'b')},
                                  {"V3", std::string(255, 'c')}, {"V4", std::string(255, 'd')}})}}}},
     "\"vpd\" does not fit the 1024 bytes of the port's VPD"},
    {"TooBigForNvram", "vna6110", {{"vpd", {{"readOnly", VpdPairs({{"SN", std::string(120, 's')}})}}}},
     "\"vpd\" does not fit the 128 bytes of the port's VPD"},
};

// Each case runs under its own name instead of an index, so a failure shows directly which row of
// the table it came from.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedSettingTest, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(RefusedSetting, TheDriverNamesThePortOnce) {
    // The kind has to be registered before the simulator is built, since the port below asks for
    // "adapter" by name.
    RegisterAdapterKind();
    const nlohmann::json port = {{"number", 3}, {"driver", "vna6xxx"}, {"interrupt", 11},
                                 {"kind", "adapter"}, {"model", "vne6b42"}, {"vpd", "PN"}};
    hxm::test::InProcessSim sim(nlohmann::json{{"ports", nlohmann::json::array({port})}});
    EXPECT_FALSE(sim.ok());
    // ApplySettings gives the message without a port, as the table above shows, and the driver
    // puts "port 3: " in front. Comparing the whole text would catch a prefix that is missing or
    // added twice.
    EXPECT_EQ(sim.error(), "port 3: \"vpd\" must be an object");
}

}  // namespace
}  // namespace hxsim::fw::test
