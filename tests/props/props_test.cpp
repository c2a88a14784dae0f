// The adapter properties through the public API against the simulated
// adapters, field by field against what the simulator holds, plus the
// decoding rules of the portal record.
#include <cstring>
#include <string>
#include <vector>

#include "firmware/data_passthru.h"
#include "open/open_fixture.h"
#include "adapter/portal_decode.h"
#include "firmware/mailbox.h"
#include "sim/firmware/adapter.h"
#include "sim/firmware/chip_queries.h"
#include "sim/firmware/data_areas.h"
#include "sim/image/region_contents.h"

namespace hxm::opentest {
namespace {

// strnlen stops at the field's size, so a field filled to its last byte without a terminator is
// still read within its bounds. FIELD_TEXT takes that size with sizeof, so it needs an array
// member and not a pointer.
std::string Text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }
#define FIELD_TEXT(record, field) Text((record).field, sizeof (record).field)

std::string VersionText(const std::array<std::uint16_t, 4>& w, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += (i ? "." : "") + std::to_string(w[static_cast<std::size_t>(i)]);
    return s;
}

// A whole data passthru reply record (the form of the adapter's generation)
// carrying data.
std::vector<std::uint8_t> ReplyRecord(bool form64, const std::vector<std::uint8_t>& data) {
    // The form decides both the record's size and where the data starts; data has to fit between
    // that offset and the record's end. What it does not cover stays zero.
    std::vector<std::uint8_t> rec(form64 ? kPassthru64Size : kPassthruLegacySize, 0);
    StoreLe32(rec.data(), 0, 1);
    StoreLe32(rec.data(), 4, static_cast<std::uint32_t>(data.size()));
    std::memcpy(rec.data() + (form64 ? kPassthru64DataOffset : kPassthruLegacyDataOffset), data.data(), data.size());
    return rec;
}

// Runs the library against a simulated adapter and takes the expected values from config_, a
// separately built configuration of the same model. The Reply and Fail helpers add fault rules
// that replace one answer of the simulator, while other requests get their usual one. OpenModel
// comes first in a test, because it starts the simulator and fills config_.
class PropsTest : public OpenTest {
protected:
    // One adapter of the model on port 0, opened; its handle.
    HX_UINT32 OpenModel(const std::string& model) {
        // Handle 0 stands for a failed start, which is why the tests assert a nonzero handle
        // before they go on.
        if (!Start(Ports({AdapterPort(0, model)}))) return 0;
        if (model == "vne6d42") EnableOsprey();
        config_ = *hxsim::fw::MakeModel(model);
        HX_UINT32 h = 0;
        EXPECT_EQ(HXOpenDeviceiSCSI(0, &h), 0u) << model;
        // Drops the requests made by the open, so that a test which counts journal entries sees
        // only those of the call it makes.
        sim().ClearJournal();
        return h;
    }
    // The next passthru get of this data type is answered with data.
    void ReplyToGet(HX_UINT32 typeWord, const std::vector<std::uint8_t>& data) {
        hxsim::FaultRule rule;
        rule.action = "reply";
        rule.command = INT_CC_GET_DATA;
        // The rule also compares the word at the type offset of the request, since gets of
        // different data types share one command code.
        rule.dataOffset = static_cast<std::uint32_t>(kPassthruTypeOffsetOffset);
        rule.dataWord = typeWord;
        rule.status = 0;
        // Only Gen1 adapters take the legacy record. The generation is read from config_, so this
        // works only after OpenModel.
        rule.data = ReplyRecord(config_.generation() != hxsim::fw::Generation::Gen1, data);
        sim().AddFault(rule);
    }
    // Matches like ReplyToGet, but answers with an error status and no data.
    void FailGet(HX_UINT32 typeWord) {
        hxsim::FaultRule rule;
        rule.action = "reply";
        rule.command = INT_CC_GET_DATA;
        rule.dataOffset = static_cast<std::uint32_t>(kPassthruTypeOffsetOffset);
        rule.dataWord = typeWord;
        rule.status = hxsim::drv::kError;
        sim().AddFault(rule);
    }
    // The next portal query answers this record.
    void ReplyToPortalQuery(const std::vector<std::uint8_t>& record) {
        // Portal queries share their command code with the driver query, so the sub-code has to be
        // part of the match.
        hxsim::FaultRule rule;
        rule.action = "reply";
        rule.command = EXT_CC_QUERY;
        rule.subCode = EXT_SC_QUERY_HBA_ISCSI_PORTAL;
        rule.status = 0;
        rule.data = record;
        sim().AddFault(rule);
    }

    hxsim::fw::AdapterConfig config_;
};

}  // namespace

TEST(PortalDecodeTest, FirmwareStateWords) {
    // The rows fit plain masks. From 0x3A1E come 0x0E for the address state, 0x10 for the link and
    // 0x3A00 for the speed, under mask 0x7F00; a recognized board uses 0x7800 and gets 0x3800.
    // With no address bits set, as in 0xFF10, dhcpState is 2 and not 0. Of the first register
    // 0x1FF only 0x4F remains.
    const struct {
        HX_UINT32 reg1, reg3;
        bool recognized;
        FwStateFields want;
    } cases[] = {
        {0x1FF, 0, false, {0x4F, 2, 0, 0}},
        {0x000, 0x3A1E, true, {0, 0x0E, 0x10, 0x3800}},
        {0x000, 0x3A1E, false, {0, 0x0E, 0x10, 0x3A00}},
        {0x004, 0x000E, false, {4, 0x0E, 0, 0}},     // address bits without link: no speed
        {0x040, 0xFF10, false, {0x40, 2, 0x10, 0x7F00}},
        {0x040, 0xFF10, true, {0x40, 2, 0x10, 0x7800}},
    };
    for (const auto& c : cases) {
        const FwStateFields got = DecodeFwState(c.reg1, c.reg3, c.recognized);
        EXPECT_EQ(got.fwState, c.want.fwState) << std::hex << c.reg1 << " " << c.reg3;
        EXPECT_EQ(got.dhcpState, c.want.dhcpState) << std::hex << c.reg1 << " " << c.reg3;
        EXPECT_EQ(got.linkStatus, c.want.linkStatus) << std::hex << c.reg1 << " " << c.reg3;
        EXPECT_EQ(got.flwDupLSpeed, c.want.flwDupLSpeed) << std::hex << c.reg1 << " " << c.reg3;
    }
}

TEST(PortalDecodeTest, VersionTextsAndNumbers) {
    // Trimming cuts at the first character that is not a digit, a dot or a hyphen, so "v3.1"
    // becomes empty. The numbers fit another rule: the text splits at dots and white space, a run
    // counting as one, and each piece is read up to its first non-digit. So "v3.1" gives 0 and 1,
    // "12x.7" gives 12 and 7, and missing pieces give 0.
    const struct {
        const char* text;
        const char* trimmed;
        HX_UINT32 numbers[4];
    } cases[] = {
        {"3.00.01.57", "3.00.01.57", {3, 0, 1, 57}},
        {"3.00.01.57 Beta", "3.00.01.57", {3, 0, 1, 57}},
        {"5.2", "5.2", {5, 2, 0, 0}},
        {"1.2-3", "1.2-3", {1, 2, 0, 0}},
        {"v3.1", "", {0, 1, 0, 0}},
        {"3 .4\t5\n6 7", "3", {3, 4, 5, 6}},
        {"12x.7", "12", {12, 7, 0, 0}},
        {"", "", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        char field[128];
        // The filler behind the terminator shows whether trimming clears the whole rest of the
        // field or merely ends the text earlier.
        std::memset(field, 'Z', sizeof field);
        std::memcpy(field, c.text, std::strlen(c.text) + 1);
        vnutil_TrimVersionText(sizeof field, field);
        EXPECT_EQ(std::string(field), c.trimmed) << c.text;
        for (std::size_t i = std::strlen(c.trimmed); i < sizeof field; ++i) ASSERT_EQ(field[i], 0) << c.text << " " << i;

        // Starting from 9, the zeros expected for "5.2" in the last two places must have been
        // written by the parser.
        HX_UINT32 got[4] = {9, 9, 9, 9};
        ParseFirmwareVersionNumbers(c.text, std::strlen(c.text) + 1, got);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.numbers[i]) << c.text << " field " << i;
    }
    // At most 127 characters are read.
    char longText[200];
    // The one number in this text is far too large for 32 bits, so its value is not checked, only
    // that no second number appears.
    std::memset(longText, '1', sizeof longText);
    HX_UINT32 got[4];
    ParseFirmwareVersionNumbers(longText, sizeof longText, got);  // no terminator in reach: stops at 127
    EXPECT_EQ(got[1], 0u);
}

TEST(PortalDecodeTest, BoardsTheLibraryNames) {
    // Neither id is enough alone: device 0x6E22 has three names depending on the board id, and
    // VNE6D42 appears under two device ids. A null name means the board is not recognized.
    const struct {
        HX_UINT32 deviceId;
        HX_UINT16 boardId;
        const char* name;
    } cases[] = {
        {0x6E42, 0x01, "VNE6D42"}, {0x6E22, 0x42, "VNE6D42"}, {0x6E22, 0x25, "VNE6B42"}, {0x6E22, 0x26, "VNE6B42"},
        {0x6E22, 0x22, "VMH6B42"}, {0x6E32, 0x30, "VNE6C42"}, {0x6E32, 0x32, "VNE6C42"}, {0x6E32, 0x31, "VMH6C42"},
        {0x6E22, 0x0D, nullptr},   {0x6110, 0x02, nullptr},
    };
    for (const auto& c : cases) {
        const char* got = RecognizedBoardName(c.deviceId, c.boardId);
        // A null name is turned into "-" first, since a std::string cannot be built from a null
        // pointer.
        EXPECT_EQ(got == nullptr ? std::string("-") : std::string(got), c.name == nullptr ? "-" : c.name)
            << std::hex << c.deviceId << " " << c.boardId;
    }
}

TEST_F(PropsTest, PortalPropertyOfEachBoardAgainstTheSimulator) {
    const struct {
        const char* model;
        const char* modelName;  // empty: the chip type text
    } cases[] = {
        {"vna6110", ""},        {"vna6132", ""},        {"vne6b42", "VNE6B42"}, {"kalvox-vmh6b42", "VMH6B42"},
        {"vne6c42", "VNE6C42"}, {"vmh6c42", "VMH6C42"}, {"vne6d42", "VNE6D42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const HX_UINT32 h = OpenModel(c.model);
        ASSERT_NE(h, 0u);
        // Recognition changes where several fields come from, so the checks below choose their
        // expected value by it.
        const bool recognized = c.modelName[0] != '\0';
        HX_PORTAL_PROPERTY p;
        // With this fill, a field or reserved byte that the call leaves unwritten fails its check
        // instead of passing as zero by chance.
        std::memset(&p, 0xEE, sizeof p);
        ASSERT_EQ(HXGetHbaDevicePortalPropertyiSCSI(h, 0, &p), 0u);
        const auto driverRecord = hxsim::fw::BuildPortalRecord(config_);

        EXPECT_EQ(std::memcmp(p.IPAddr.IPAddress, config_.ipAddress.data(), 4), 0);
        EXPECT_EQ(p.IPAddr.Type, 0u);
        EXPECT_EQ(p.IPAddr.Reserved[0] | p.IPAddr.Reserved[1], 0);
        EXPECT_EQ(MacText(p.MACAddr), MacText(config_.Mac().data()));
        // Boards that are not recognized report at most 15 characters of the serial number.
        EXPECT_EQ(FIELD_TEXT(p, SerialNumber),
                  recognized ? config_.board.serialNumber : config_.board.serialNumber.substr(0, 15));
        EXPECT_EQ(FIELD_TEXT(p, ModelName), recognized ? c.modelName : config_.chipType);
        EXPECT_EQ(std::memcmp(p.DriverPortalText, driverRecord.data() + 32, 128), 0);
        EXPECT_EQ(FIELD_TEXT(p, DriverVersionText), config_.driverVersion);
        // A recognized board shows three of the four detail version words and takes its flash text
        // from the board's package version; the others show all four words in both texts.
        EXPECT_EQ(FIELD_TEXT(p, FWVersionText), VersionText(config_.detailFirmwareVersion, recognized ? 3 : 4));
        EXPECT_EQ(FIELD_TEXT(p, FlashVersionText),
                  recognized ? config_.board.flashPackageVersion : VersionText(config_.detailSecondVersion, 4));
        EXPECT_EQ(std::string(p.iSCSIVersion, 4), "1.00");
        // The expected state comes from the library's own decoder, whose rules FirmwareStateWords
        // covers. What is tested here is that the right registers and the right recognition reach
        // it.
        const FwStateFields state = DecodeFwState(config_.fwStateRegister1, config_.fwStateRegister3, recognized);
        EXPECT_EQ(p.fwState, state.fwState);
        EXPECT_EQ(p.dhcpState, state.dhcpState);
        EXPECT_EQ(p.linkStatus, state.linkStatus);
        EXPECT_EQ(p.flwDupLSpeed, state.flwDupLSpeed);
        EXPECT_EQ(p.DriverWordA, LoadLe16(driverRecord.data(), 674));
        EXPECT_EQ(p.DriverDwordB, LoadLe32(driverRecord.data(), 676));
        EXPECT_EQ(p.DriverDwordC, LoadLe32(driverRecord.data(), 680));
        // The count is compared with what a separate export reports; the start value is there to
        // expose a call that succeeds without storing one.
        HX_UINT32 valid = 0xFFFF;
        ASSERT_EQ(HXGetDDBEntryNum(h, &valid), 0u);
        EXPECT_EQ(p.ValidDDBCount, valid);
        for (HX_UINT8 b : p.Reserved) ASSERT_EQ(b, 0);

        // The entry's running firmware version numbers.
        HX_UINT32 numbers[4];
        // The device table keeps the numbers of the driver's firmware text, not the detail words
        // that FWVersionText shows. The length passed includes the terminator.
        ParseFirmwareVersionNumbers(config_.firmwareVersionText.c_str(), config_.firmwareVersionText.size() + 1,
                                    numbers);
        EXPECT_EQ(globalDevice[h].fwVersionMajor, numbers[0]);
        EXPECT_EQ(globalDevice[h].fwVersionMinor, numbers[1]);
        EXPECT_EQ(globalDevice[h].fwVersionPatch, numbers[2]);
        EXPECT_EQ(globalDevice[h].fwVersionBuild, numbers[3]);
    }
}

TEST_F(PropsTest, RecognizedBoardWithoutDetailVersionKeepsTheTrimmedDriverText) {
    const HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    auto portal = hxsim::fw::BuildPortalRecord(config_);
    std::memset(portal.data() + 416, 0, 128);
    // The 15 characters are copied without a terminator; the cleared field supplies it.
    std::memcpy(portal.data() + 416, "3.00.01.57 Beta", 15);
    ReplyToPortalQuery(portal);
    auto detail = hxsim::fw::BuildFwDetail(config_);
    // With four zero words there is no detail version to show, so the text of the portal record
    // stays, cut at the space before "Beta".
    std::memset(detail.data(), 0, 8);  // firmware version words 0, 0, 0, 0
    ReplyToGet(HX_DATA_FW_DETAIL_INFO, detail);

    HX_PORTAL_PROPERTY p{};
    ASSERT_EQ(HXGetHbaDevicePortalPropertyiSCSI(h, 0, &p), 0u);
    EXPECT_EQ(std::string(p.FWVersionText), "3.00.01.57");
    for (std::size_t i = 10; i < sizeof p.FWVersionText; ++i) ASSERT_EQ(p.FWVersionText[i], 0) << i;
    EXPECT_EQ(globalDevice[h].fwVersionMajor, 3u);
    EXPECT_EQ(globalDevice[h].fwVersionMinor, 0u);
    EXPECT_EQ(globalDevice[h].fwVersionPatch, 1u);
    EXPECT_EQ(globalDevice[h].fwVersionBuild, 57u);
}

TEST_F(PropsTest, AnIscsiVersionOutOfRangeLeavesTheFieldZero) {
    const HX_UINT32 h = OpenModel("vna6110");
    ASSERT_NE(h, 0u);
    auto detail = hxsim::fw::BuildFwDetail(config_);
    // This word is the source of the "1.00" seen in the normal case; with 10 in it no version text
    // is formed.
    StoreLe16(detail.data(), 64, 10);
    ReplyToGet(HX_DATA_FW_DETAIL_INFO, detail);
    HX_PORTAL_PROPERTY p{};
    ASSERT_EQ(HXGetHbaDevicePortalPropertyiSCSI(h, 0, &p), 0u);
    EXPECT_EQ(std::memcmp(p.iSCSIVersion, "\0\0\0\0", 4), 0);
    EXPECT_EQ(p.dhcpState, 0x0E) << "the field after it is untouched";
}

TEST_F(PropsTest, FailedFirmwareStateExchangeRestoresTheDefaults) {
    const HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    hxsim::FaultRule rule;
    // Fails just the one mailbox command, so the requests before it still deliver their data.
    rule.action = hxsim::fw::kActionMailboxFail;
    rule.args = nlohmann::json{{"mailbox", HX_MBX_GET_FW_STATE}};
    sim().AddFault(rule);
    HX_PORTAL_PROPERTY p{};
    // The error reaches the caller, yet the record is usable in part: the state fields hold 4, 2
    // and 0, and the version text is still the driver's because no detail version has replaced it.
    EXPECT_EQ(HXGetHbaDevicePortalPropertyiSCSI(h, 0, &p), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_EQ(p.fwState, 4u);
    EXPECT_EQ(p.dhcpState, 2u);
    EXPECT_EQ(p.linkStatus, 0u);
    EXPECT_EQ(FIELD_TEXT(p, FWVersionText), config_.firmwareVersionText);
    EXPECT_EQ(MacText(p.MACAddr), MacText(config_.Mac().data())) << "what was read before stays";
}

TEST_F(PropsTest, FailedSystemInformationReadEndsWithSuccessAndTheDefaults) {
    const HX_UINT32 h = OpenModel("vna6132");
    ASSERT_NE(h, 0u);
    FailGet(HX_DATA_SYS_INFO);
    HX_PORTAL_PROPERTY p{};
    // Unlike a failed firmware state exchange, this failure is not reported. A caller can tell it
    // only by the default state values and the fields left empty.
    EXPECT_EQ(HXGetHbaDevicePortalPropertyiSCSI(h, 0, &p), 0u);
    EXPECT_EQ(p.fwState, 4u);
    EXPECT_EQ(p.dhcpState, 2u);
    EXPECT_EQ(FIELD_TEXT(p, FWVersionText), config_.firmwareVersionText);
    EXPECT_EQ(FIELD_TEXT(p, ModelName), config_.chipType);
    EXPECT_EQ(p.DriverPortalText[0], 0) << "not reached";
    // No request after the failed read.
    const auto labels = Labels(sim().Journal());
    EXPECT_EQ(labels.back(), "get:02");
}

TEST_F(PropsTest, DriverPropertyCarriesTheDriverRecord) {
    const HX_UINT32 h = OpenModel("vne6c42");
    ASSERT_NE(h, 0u);
    auto record = hxsim::fw::BuildDriverRecord(config_);
    // Each byte holds its own index, so a field taken from a wrong offset shows: the word at 164
    // reads 0xA7A6A5A4. The fill starts at 130 to keep the version text and the interface version
    // as built.
    for (std::size_t i = 130; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i);  // every field set
    hxsim::FaultRule rule;
    rule.action = "reply";
    rule.command = EXT_CC_QUERY;
    rule.subCode = EXT_SC_QUERY_DRIVER;
    rule.status = 0;
    rule.data = record;
    sim().AddFault(rule);

    HX_DRIVER_PROPERTY p;
    std::memset(&p, 0xEE, sizeof p);
    ASSERT_EQ(HXGetHbaDeviceDriverPropertyiSCSI(h, &p), 0u);
    EXPECT_EQ(std::memcmp(&p, record.data(), 168), 0);
    EXPECT_EQ(FIELD_TEXT(p, DriverVersion), config_.driverVersion);
    EXPECT_EQ(p.InterfaceVersion, 6u);
    EXPECT_EQ(p.DriverDword164, LoadLe32(record.data(), 164));
    // Gives byte access to p for the tail check here and for the whole record after the failed
    // query below. The first 168 bytes are the driver's, the rest must be zero.
    const auto* bytes = reinterpret_cast<const HX_UINT8*>(&p);
    for (std::size_t i = 168; i < sizeof p; ++i) ASSERT_EQ(bytes[i], 0) << i;
    const auto journal = sim().Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].reqLen, 200u);
    EXPECT_EQ(journal[0].respCapacity, 200u);

    // A failed query leaves the record cleared.
    rule.status = hxsim::drv::kError;
    // The rule keeps its command and sub-code from above; only the status and the data change.
    rule.data.clear();
    sim().AddFault(rule);
    // Filled again, so that the zeros found afterwards come from the failed call and not from the
    // first one.
    std::memset(&p, 0xEE, sizeof p);
    EXPECT_NE(HXGetHbaDeviceDriverPropertyiSCSI(h, &p), 0u);
    for (std::size_t i = 0; i < sizeof p; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(PropsTest, FirmwarePropertyReadsBothImageHeaders) {
    for (const char* model : {"vna6110", "vne6b42"}) {
        SCOPED_TRACE(model);
        const HX_UINT32 h = OpenModel(model);
        ASSERT_NE(h, 0u);
        HX_FIRMWARE_PROPERTY p;
        std::memset(&p, 0xEE, sizeof p);
        ASSERT_EQ(HXGetHbaDeviceFirmwarePropertyiSCSI(h, &p), 0u);
        for (int image : {1, 2}) {
            const auto bytes = hxsim::image::BuildFirmwareImage(config_.board, 16384, 6110, image);
            // The version text begins at byte 96 with a "v", as in the header built in the next
            // test; the property leaves that letter out, hence 97.
            const std::string want(reinterpret_cast<const char*>(bytes.data()) + 97,
                                   strnlen(reinterpret_cast<const char*>(bytes.data()) + 97, 127));
            EXPECT_EQ(image == 1 ? FIELD_TEXT(p, Image1Version) : FIELD_TEXT(p, Image2Version), want) << image;
        }
        EXPECT_EQ(p.Reserved1, 0u);
        EXPECT_EQ(p.Reserved2, 0u);
        // Image 1 from area 1 at data type 0x07, image 2 from area 5 sent as 2 at 0x01.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
        for (const auto& e : sim().Journal()) {
            const std::uint8_t* rec = e.request.data() + HX_IOCTL_DATA_OFFSET;
            // The data type sits in the top byte of the third word, so type 0x07 is compared as
            // 0x07000000.
            reads.emplace_back(LoadLe32(rec, 0), LoadLe32(rec, 8));
        }
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_EQ(reads[0], std::make_pair(1u, 0x07000000u));
        EXPECT_EQ(reads[1], std::make_pair(2u, 0x01000000u));
    }
}

TEST_F(PropsTest, FirmwarePropertyRefusedHeaderAndFailedSecondImage) {
    const HX_UINT32 h = OpenModel("vna6110");
    ASSERT_NE(h, 0u);
    // Image 1 with a header of another model: "Unknown"; image 2 cannot be read.
    std::vector<std::uint8_t> header(16384, 0);
    std::memcpy(header.data() + 16, "VRNL", 4);
    StoreLe32(header.data(), 20, 6122);
    // The header carries a readable version, so "Unknown" in the result means that the header was
    // refused and not that its text was missing.
    std::memcpy(header.data() + 96, "v03.00.99", 10);
    ReplyToGet(HX_DATA_FW_IMAGE1, header);
    FailGet(HX_DATA_FW_IMAGE2);
    HX_FIRMWARE_PROPERTY p;
    std::memset(&p, 0xEE, sizeof p);
    // The call reports the failure of the second image although the first image's field has been
    // filled by then.
    EXPECT_NE(HXGetHbaDeviceFirmwarePropertyiSCSI(h, &p), 0u);
    EXPECT_EQ(FIELD_TEXT(p, Image1Version), "Unknown");
    EXPECT_EQ(p.Reserved1, 0u);
    // The field still holds the caller's own bytes, so after an error it must not be read as text.
    // The cast is needed because char may be signed, and 0xEE would then compare as -18.
    EXPECT_EQ(static_cast<HX_UINT8>(p.Image2Version[0]), 0xEE) << "not written";
}

}  // namespace hxm::opentest
