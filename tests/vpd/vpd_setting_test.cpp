// VPD given field by field in the simulator's configuration, as the VPD
// exports read it back: the flash VPD region of the later series (fields in
// their order, the flash package version field, a broken end tag or
// checksum) and the NVRAM VPD of the first series.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/vpd_format.h"
#include "model/adapter_case.h"
#include "sim/image/vpd_image.h"
#include "support/vpd_setting.h"

namespace hxm {
namespace {

using test::AdapterCase;
using test::VpdPairs;

// The "vpd" setting every case starts from.
nlohmann::json GivenVpd() {
    // The cases expect SN before PN, as written here. An nlohmann::json object sorts its keys by
    // default, so the fields are passed through VpdPairs and not as an object's members.
    return {{"identifier", "GIVEN ADAPTER"},
            {"readOnly", VpdPairs({{"SN", "SN-GIVEN-1"}, {"PN", "PN-77"}, {"V5", "FC5"}})},
            {"readWrite", VpdPairs({{"YA", "ASSET-9"}})}};
}

// Stops at the table's size even if NumEntries is larger, so a bad count cannot lead the test out
// of the record.
std::vector<std::string> Tags(const HX_VPD_INFO_V2& r) {
    std::vector<std::string> tags;
    for (HX_UINT32 i = 0; i < r.NumEntries && i < kVpdMaxEntries; ++i) tags.emplace_back(r.Entries[i].Tag);
    return tags;
}

// One row: the keys laid over the common setting, the tags expected in order, and the version the
// flash image export should report.
struct FieldCase {
    const char* name;
    nlohmann::json extra;  // added to GivenVpd()
    std::vector<std::string> tags;
    const char* version;
};

class VpdSettingFieldsTest : public testing::TestWithParam<FieldCase> {};

// Runs three exports over one configured region: the parsed record, the flash image version and
// the serial number. They have to agree on the same given fields.
TEST_P(VpdSettingFieldsTest, TheExportsSeeTheGivenFieldsInTheirOrder) {
    const FieldCase& c = GetParam();
    nlohmann::json vpd = GivenVpd();
    // A key in extra replaces one of the same name. An empty extra is a JSON null, over which the
    // loop runs zero times.
    for (const auto& [key, value] : c.extra.items()) vpd[key] = value;
    AdapterCase adapter("vne6b42", {{"vpd", vpd}, {"flashPackageVersion", "05.06.07"}});
    // Problem() is empty when the adapter was set up, so this has to pass before the device or the
    // handle is used.
    ASSERT_EQ(adapter.Problem(), "");
    adapter.device().hbaModel = HX_MODEL_6B42;

    HX_VPD_INFO_V2 parsed{};
    ASSERT_EQ(HXGetVPDInfoV2(adapter.handle(), &parsed), 0u);
    EXPECT_EQ(Tags(parsed), c.tags);
    EXPECT_STREQ(parsed.Entries[0].Data, "GIVEN ADAPTER");
    // A VPD without the package version field is no error here: the call still returns 0 and the
    // text reads 00.00.00.
    char version[16] = {};
    ASSERT_EQ(HXGetFlashImageVerV2(adapter.handle(), version), 0u);
    EXPECT_STREQ(version, c.version);
    char serial[48] = {};
    ASSERT_EQ(HXGetFlashSerialNum_V2(adapter.handle(), sizeof serial, serial), 0u);
    EXPECT_STREQ(serial, "SN-GIVEN-1");
}

// V5 holds FC5, which lacks the FFV prefix, so it gives no RM although its keyword begins with V.
// That is why the second row has no RM at all.
const FieldCase kFieldCases[] = {
    // The flash package version field follows the read-only fields; the walk
    // makes RM of it, the read/write YA is found by keyword.
    {"WithPackageVersion", {}, {"00", "SN", "PN", "V5", "VA", "RV", "YA", "RM"}, "05.06.07"},
    {"WithoutPackageVersion", {{"noFlashPackageVersion", true}}, {"00", "SN", "PN", "V5", "RV", "YA"}, "00.00.00"},
};

INSTANTIATE_TEST_SUITE_P(Cases, VpdSettingFieldsTest, testing::ValuesIn(kFieldCases),
                         [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

// One row: the flag to set and the two statuses expected, kept apart because the parse and the
// checksum routine judge the same bytes differently.
struct DefectCase {
    const char* name;
    const char* flag;       // set true in the setting; empty: none
    HX_UINT32 parseStatus;  // HXGetVPDInfoV2
    HX_UINT32 checksum;     // verifyVpdChecksum over the raw region
};

class VpdSettingDefectTest : public testing::TestWithParam<DefectCase> {};

// A bad checksum leaves the parse at status 0, so callers who care must call verifyVpdChecksum
// themselves. A missing end tag fails both, and the checksum routine then reports corruption, not
// a bad sum.
TEST_P(VpdSettingDefectTest, TheFlagsBreakWhatTheyName) {
    const DefectCase& c = GetParam();
    nlohmann::json vpd = GivenVpd();
    if (*c.flag != '\0') vpd[c.flag] = true;
    AdapterCase adapter("vne6c42", {{"vpd", vpd}});
    ASSERT_EQ(adapter.Problem(), "");
    adapter.device().hbaModel = HX_MODEL_6C42;

    HX_VPD_INFO_V2_RAW raw{};
    // The raw export succeeds for the broken regions too; it hands over the bytes without judging
    // them.
    ASSERT_EQ(HXGetVPDInfoV2Raw(adapter.handle(), &raw), 0u);
    EXPECT_EQ(verifyVpdChecksum(raw.VPDData, sizeof raw.VPDData), c.checksum);
    HX_VPD_INFO_V2 parsed{};
    EXPECT_EQ(HXGetVPDInfoV2(adapter.handle(), &parsed), c.parseStatus);
    // Holds for every row, the one without an end tag included: the identifier is filled before
    // the parse gives up.
    EXPECT_STREQ(parsed.Entries[0].Data, "GIVEN ADAPTER");
}

const DefectCase kDefectCases[] = {
    {"Sound", "", 0, 0},
    {"NoEndTag", "noEndTag", HX_STATUS_VPD_CORRUPTED, HX_STATUS_VPD_CORRUPTED},
    {"BadChecksum", "badChecksum", 0, HX_STATUS_VPD_BAD_CHECKSUM},
};

INSTANTIATE_TEST_SUITE_P(Cases, VpdSettingDefectTest, testing::ValuesIn(kDefectCases),
                         [](const testing::TestParamInfo<DefectCase>& info) { return std::string(info.param.name); });

// The simulator's model name and the code that the device entry must carry for it.
struct Gen1Case {
    const char* model;
    HX_UINT32 code;
};

class VpdSettingGen1Test : public testing::TestWithParam<Gen1Case> {};

// Reads the NVRAM VPD back and checks it with the simulator's own parser and the library's
// checksum routine, so that both must accept the image.
TEST_P(VpdSettingGen1Test, TheNvramVpdHoldsTheGivenFields) {
    const Gen1Case& c = GetParam();
    const nlohmann::json vpd = {{"identifier", "GEN1"}, {"readOnly", VpdPairs({{"SN", "G1-SERIAL"}, {"EC", "E2"}})}};
    AdapterCase adapter(c.model, {{"vpd", vpd}});
    ASSERT_EQ(adapter.Problem(), "");
    adapter.device().hbaModel = c.code;

    HX_VPD_INFO info;
    std::memset(&info, 0, sizeof info);
    // An input: the caller names the vendor before the call, after the rest was zeroed.
    info.VendorID = HX_VPD_VENDOR_ID;
    ASSERT_EQ(HXGetVPDInfo(adapter.handle(), &info), 0u);
    const auto walked = hxsim::image::ParseVpd(std::span<const std::uint8_t>(info.VPDData, sizeof info.VPDData));
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(walked->identifier, "GEN1");
    // SN, EC and the closing RV make three. The check also guards the indexing below, and more
    // fields may stand between EC and RV, which is why RV is looked for at the back.
    ASSERT_GE(walked->readOnly.size(), 3u);
    EXPECT_EQ(walked->readOnly[0].keyword, "SN");
    EXPECT_EQ(walked->readOnly[0].value, "G1-SERIAL");
    EXPECT_EQ(walked->readOnly[1].keyword, "EC");
    EXPECT_EQ(walked->readOnly.back().keyword, "RV");
    EXPECT_TRUE(walked->checksumOk);
    EXPECT_TRUE(walked->endTag);
    EXPECT_EQ(verifyVpdChecksum(info.VPDData, sizeof info.VPDData), 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, VpdSettingGen1Test,
                         testing::Values(Gen1Case{"vna6110", HX_MODEL_6110}, Gen1Case{"vna6132", HX_MODEL_6132}));

}  // namespace
}  // namespace hxm
