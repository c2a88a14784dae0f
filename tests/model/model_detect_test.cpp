// Model detection and the chip property against simulated adapters built for
// each case, and the rule table on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ground/le.h"
#include "ground/model.h"
#include "support/trace_capture.h"
#include "model/adapter_case.h"

namespace hxm {
namespace {

using test::AdapterCase;
using test::ScopedFeatureMask2;

// The comparison is on the whole line, so the text passed in must carry the same trailing blank
// and newline as the traced one, as in "Unknown boardId: 13 \n". A part of a line is not found.
bool HasLine(const test::TraceCapture& trace, const std::string& line) {
    const auto lines = trace.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct RuleCase {
    HX_UINT16 deviceId;
    // Up to four characters; shorter texts are padded with zero bytes before the call.
    const char* family;
    // 0 stands for no rule matching, as for device ID 0x6122 with text "6100".
    HX_UINT32 model;
};

// The pairs pin the order of the rules as well as their results. Device ID 0x6E22 with text "6140"
// gives 0x6110, so that text wins over the ID, while 0x6E32 with "6D42" gives 0x6C42, so there the
// ID wins over the text. Moving a rule in the table can break one of these mixed pairs even when
// the plain ones still pass.
TEST(ModelRules, FirstMatchingRuleDecides) {
    const std::vector<RuleCase> cases = {
        {0x6122, "6110", 0x6110}, {0x6122, "6140", 0x6110}, {0x6110, "6122", 0x6122}, {0x6110, "6150", 0x6122},
        {0x6110, "6152", 0x6122}, {0x6110, "6130", 0x6132}, {0x6110, "6132", 0x6132}, {0x6110, "6160", 0x6132},
        {0x6110, "6162", 0x6132}, {0x6110, "6B42", 0x6B42}, {0x6110, "6B14", 0x6B42}, {0x6110, "6C42", 0x6C42},
        {0x6110, "6C14", 0x6C42}, {0x6110, "6D42", 0x6D42}, {0x6110, "6E42", 0x6D42},
        // The device IDs of the later series decide when the text does not.
        {0x6E22, "XXXX", 0x6B42}, {0x6E32, "\0\0\0\0", 0x6C42}, {0x6E42, "N/A", 0x6D42},
        // The series texts come before the device ID rules.
        {0x6E42, "6B42", 0x6B42}, {0x6E22, "6140", 0x6110}, {0x6E32, "6D42", 0x6C42},
        {0x6110, "XXXX", 0}, {0x6122, "6100", 0}, {0x0000, "\0\0\0\0", 0},
    };
    for (const RuleCase& c : cases) {
        // Four bytes with no room for a terminator, since a text such as "6110" fills them. For
        // "\0\0\0\0" strlen gives 0, nothing is copied and the four zeros stay; "N/A" copies three
        // bytes and leaves one zero.
        char family[4] = {};
        std::memcpy(family, c.family, std::min<std::size_t>(4, std::strlen(c.family)));
        EXPECT_EQ(HbaModelFromBoard(c.deviceId, family), c.model) << std::hex << c.deviceId << " " << c.family;
    }
}

// One adapter as the chip property and model detection see it.
struct DetectCase {
    const char* name;
    const char* model;       // catalogue board
    nlohmann::json settings; // its overrides
    HX_UINT32 featureMask2;
    HX_UINT32 status;        // of vnutil_GetHbaModel
    HX_UINT32 modelCode;     // written by it (kAllOnes: not written)
    // Differs from oemModel where the two names have separate sources: Gen2NvramBoard22 expects
    // "VNE6B42" here and "KVX2022" there.
    const char* boardType;
    const char* oemModel;
    HX_UINT16 boardId;
    const char* chipType;
};

class ModelDetectTest : public testing::TestWithParam<DetectCase> {};

// Both calls run on the same opened adapter. The property call must return 0 in each row, even
// where the model is refused: StringUnknown still expects its board texts back and gets its error
// from vnutil_GetHbaModel alone.
TEST_P(ModelDetectTest, ReportsTheBoardAndDecidesTheModel) {
    const DetectCase& c = GetParam();
    // Declared before the adapter, so the mask is in place while the adapter is set up and is
    // destroyed after it.
    ScopedFeatureMask2 mask(c.featureMask2);
    AdapterCase adapter(c.model, c.settings);
    ASSERT_EQ(adapter.Problem(), "");

    HX_CHIP_PROPERTY property;
    // Zeroes underneath make a text that the call leaves unwritten compare as "", rather than run
    // on through stray stack bytes.
    std::memset(&property, 0, sizeof property);
    ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), &property), 0u);
    EXPECT_STREQ(property.BoardType, c.boardType);
    EXPECT_STREQ(property.OEMModel, c.oemModel);
    EXPECT_EQ(property.BoardID, c.boardId);
    EXPECT_STREQ(property.ChipType, c.chipType);
    // The call also leaves the OEM name in the adapter's table entry, and the two copies must
    // agree.
    EXPECT_STREQ(adapter.device().OEMModelStr, c.oemModel);

    // The start value tells a refusal that wrote nothing from one that wrote first. With the same
    // error status, StringUnknown expects kAllOnes and OspreyDisabled expects 0x6D42.
    HX_UINT32 model = kAllOnes;
    EXPECT_EQ(vnutil_GetHbaModel(adapter.handle(), &model), c.status);
    EXPECT_EQ(model, c.modelCode);
}

// Most overrides change one input and show what does not follow it. String6140 keeps board 3 and
// chip "C122" yet expects 0x6110, the code the rule table gives for "6140". Gen2OemPieces changes
// the OEM name to "ABCDEF" and the model stays 0x6B42. Gen2OemFirstPieceEmpty builds its string
// with an explicit length of 8, because a plain literal would end at the first zero byte and lose
// "WXYZ".
const DetectCase kDetectCases[] = {
    // First series: the board identifier from the firmware state, the board
    // string from NVRAM for identifiers 3 to 12 and 0x13 to 0x18.
    {"Gen1Board1", "vna6132", {}, 0, 0, 0x6132, "VNA6132", "VNA6132", 1, "C132"},
    {"Gen1Board2", "vna6110", {}, 0, 0, 0x6110, "VNA6110", "VNA6110", 2, "C110"},
    {"Gen1BoardString", "vna6122", {}, 0, 0, 0x6122, "VNA6122C", "VNA6122C", 3, "C122"},
    {"String6140", "vna6122", {{"boardString", "VNA6140"}}, 0, 0, 0x6110, "VNA6140", "VNA6140", 3, "C122"},
    {"String6150", "vna6122", {{"boardString", "VNA6150"}}, 0, 0, 0x6122, "VNA6150", "VNA6150", 3, "C122"},
    {"String6152", "vna6160", {{"boardString", "VNA6152"}}, 0, 0, 0x6122, "VNA6152", "VNA6152", 0x13, "C132"},
    {"String6130", "vna6162", {{"boardString", "VNA6130"}}, 0, 0, 0x6132, "VNA6130", "VNA6130", 0x18, "C132"},
    {"String6162", "vna6122", {{"boardString", "VNA6162"}}, 0, 0, 0x6132, "VNA6162", "VNA6162", 3, "C122"},
    {"String6B14", "vna6122", {{"boardString", "VNA6B14"}}, 0, 0, 0x6B42, "VNA6B14", "VNA6B14", 3, "C122"},
    {"String6C14", "vna6122", {{"boardString", "VNA6C14"}}, 0, 0, 0x6C42, "VNA6C14", "VNA6C14", 3, "C122"},
    // A series text alone does not meet the 0x6E42 switch.
    {"String6E42", "vna6122", {{"boardString", "VNA6E42"}}, 0, 0, 0x6D42, "VNA6E42", "VNA6E42", 3, "C122"},
    {"StringUnknown", "vna6122", {{"boardString", "VNA61XX"}}, 0, HX_STATUS_VERSION_MISMATCH, kAllOnes, "VNA61XX",
     "VNA61XX", 3, "C122"},
    {"StringFillsField", "vna6122", {{"boardString", "VNA6122ABCDEFGH"}}, 0, 0, 0x6122, "VNA6122ABCDEFGH",
     "VNA6122ABCDEFGH", 3, "C122"},
    // Identifiers of the later series from the firmware state of a
    // first-series device: the board-information read is refused there.
    {"MailboxBoard22", "vna6132", {{"boardId", 0x22}}, 0, 0, 0x6B42, "VMH6B42", "VMH6B42", 0x22, ""},
    {"MailboxBoard42", "vna6132", {{"boardId", 0x42}}, 0, 0, 0x6D42, "VNE6D42", "VNE6D42", 0x42, ""},
    {"MailboxBoard31", "vna6132", {{"boardId", 0x31}}, 0, 0, 0x6C42, "VMH6C42", "VMH6C42", 0x31, ""},
    {"UnknownBoardId", "unknown-board-id", {}, 0, HX_STATUS_VERSION_MISMATCH, kAllOnes, "N/A", "N/A", 0x0D, "C132"},
    // Later series: the identifier is fixed by the device ID, the OEM name
    // comes from the board-information region.
    {"Gen2", "vne6b42", {}, 0, 0, 0x6B42, "VNE6B42", "VNE6B42", 0x25, "6B14"},
    {"Gen2NvramBoard22", "kalvox-vmh6b42", {}, 0, 0, 0x6B42, "VNE6B42", "KVX2022", 0x25, "6B14"},
    {"Gen2OemPieces", "vne6b42", {{"oemModel", "ABCDEF"}}, 0, 0, 0x6B42, "VNE6B42", "ABCDEF", 0x25, "6B14"},
    {"Gen2OemFirstPieceEmpty", "vne6b42", {{"oemModel", std::string("\0\0\0\0WXYZ", 8)}}, 0, 0, 0x6B42, "VNE6B42",
     "WXYZ", 0x25, "6B14"},
    {"Gen2OemEmpty", "vne6b42", {{"oemModel", ""}}, 0, 0, 0x6B42, "VNE6B42", "VNE6B42", 0x25, "6B14"},
    {"Gen3", "vne6c42", {}, 0, 0, 0x6C42, "VNE6C42", "VNE6C42", 0x30, "6C14"},
    {"Gen3NvramBoard31", "vmh6c42", {}, 0, 0, 0x6C42, "VNE6C42", "VMH6C42", 0x30, "6C14"},
    // 0x6E42: switched off unless featureMask2 bit 0x01; the model code is
    // written before the refusal.
    {"Osprey", "vne6d42", {}, 0x01, 0, 0x6D42, "VNE6D42", "VNE6D42Q", 0x42, "6D14"},
    {"OspreyDisabled", "vne6d42", {}, 0x00, HX_STATUS_VERSION_MISMATCH, 0x6D42, "VNE6D42", "VNE6D42Q", 0x42, "6D14"},
    {"OspreyOtherBit", "vne6d42", {}, 0x40, HX_STATUS_VERSION_MISMATCH, 0x6D42, "VNE6D42", "VNE6D42Q", 0x42, "6D14"},
    {"OspreyOemUnchanged", "vne6d42", {{"oemModel", "ABC"}}, 0x01, 0, 0x6D42, "VNE6D42", "ABC", 0x42, "6D14"},
};

// The row's name becomes part of the test name, so gtest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ModelDetectTest, testing::ValuesIn(kDetectCases),
                         [](const testing::TestParamInfo<DetectCase>& info) { return std::string(info.param.name); });

// One call fills both the caller's record and the table entry, so version 5 must show in both. The
// PCI IDs are compared between the two rather than with constants, which keeps the test
// independent of the board's own IDs.
TEST(ChipProperty, Gen1RegisterTwoGivesBoardAndChipVersion) {
    AdapterCase adapter("vna6132");
    ASSERT_EQ(adapter.Problem(), "");
    HX_CHIP_PROPERTY property{};
    ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), &property), 0u);
    EXPECT_EQ(property.BoardID, 1);
    EXPECT_STREQ(property.BoardType, "VNA6132");
    EXPECT_EQ(property.ChipVersion, 5);
    EXPECT_EQ(adapter.device().chipVersion, 5u);
    EXPECT_EQ(property.DeviceID, adapter.device().DeviceID);
    EXPECT_EQ(property.VendorID, adapter.device().VendorID);
    EXPECT_EQ(property.SubSystemID, adapter.device().SubSystemID);
    // The first series leaves the port numbers alone.
    EXPECT_EQ(adapter.device().physicalPortNum, kAllOnes);
}

TEST(ChipProperty, LaterSeriesFillsThePortNumbersFromTheBoardParameters) {
    // Two different numbers, so that a swap of port and function would show. Function 3 also lies
    // above the expected count of 2 iSCSI functions, so the number must not be cut to that count.
    AdapterCase adapter("vne6b42", {{"boardPort", 1}, {"pciFunction", 3}});
    ASSERT_EQ(adapter.Problem(), "");
    HX_CHIP_PROPERTY property{};
    ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), &property), 0u);
    const GlobalDevice& d = adapter.device();
    EXPECT_EQ(d.hbaModel, HX_MODEL_6B42);
    EXPECT_EQ(d.physicalPortNum, 1u);
    EXPECT_EQ(d.pciFunctionNum, 3u);
    EXPECT_EQ(d.PhysPortCount, 2u);
    EXPECT_EQ(d.NumIscsiPciFuncs, 2u);  // one iSCSI function per port of the board
    EXPECT_EQ(d.chipVersion, property.ChipVersion);
    EXPECT_EQ(d.isHybridMode, 0u);
}

TEST(ChipProperty, LeavesTheBytesItDoesNotOwn) {
    AdapterCase adapter("vne6c42");
    ASSERT_EQ(adapter.Problem(), "");
    HX_CHIP_PROPERTY property;
    // A non-zero fill is what makes untouched bytes visible: Reserved2 must keep 0x5A, while
    // Reserved1 must be written to 0. For BoardType, 7 characters and 57 zeros account for all 64
    // bytes, where a plain string comparison would stop at the first zero.
    std::memset(&property, 0x5A, sizeof property);
    ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), &property), 0u);
    EXPECT_EQ(property.Reserved1, 0);
    for (HX_UINT8 b : property.Reserved2) EXPECT_EQ(b, 0x5A);
    // Fixed fields are written whole: no byte of the caller's is left after the text.
    EXPECT_EQ(std::string(property.BoardType, sizeof property.BoardType), std::string("VNE6C42") + std::string(57, '\0'));
}

TEST(ChipProperty, UnknownBoardIdIsTraced) {
    // Capturing starts before the adapter is built, so lines from its set-up are searched too.
    test::TraceCapture trace;
    AdapterCase adapter("unknown-board-id");
    ASSERT_EQ(adapter.Problem(), "");
    HX_CHIP_PROPERTY property{};
    ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), &property), 0u);
    // The trace prints the identifier in decimal: 13 is the 0x0D of the UnknownBoardId row. The
    // call itself still succeeds.
    EXPECT_TRUE(HasLine(trace, "Unknown boardId: 13 \n"));
}

TEST(ChipProperty, NullRecordIsRefusedBeforeTheAdapterIsAsked) {
    AdapterCase adapter("vne6b42");
    ASSERT_EQ(adapter.Problem(), "");
    // Drops the requests of the set-up; without this the journal could not prove that the null
    // record caused none.
    adapter.sim().ClearJournal();
    EXPECT_EQ(HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(adapter.sim().Journal().empty());
    HX_CHIP_PROPERTY property{};
    // kAdapterTableSize is the first index past the table, and 0xFFFFFFFF the largest handle
    // value. The record is valid here, so the handle is what gets refused.
    EXPECT_EQ(HXGetHbaDeviceChipPropertyiSCSI(kAdapterTableSize, &property), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(HXGetHbaDeviceChipPropertyiSCSI(0xFFFFFFFFu, &property), HX_STATUS_INVALID_HANDLE);
}

TEST(ChipProperty, FailedFirmwareStateGivesNotAvailable) {
    AdapterCase adapter("vna6132");
    ASSERT_EQ(adapter.Problem(), "");
    // Both forms of the firmware state set fail.
    hxsim::FaultRule rule;
    rule.action = "override";
    // One failure for each form. With a single use the second form could still succeed, and with a
    // use left over the model detection at the end of the test would fail.
    rule.uses = 2;
    rule.command = INT_CC_SET_DATA;
    rule.status = 1;
    adapter.sim().AddFault(rule);
    HX_CHIP_PROPERTY property{};
    const HX_UINT32 rc = HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), &property);
    EXPECT_NE(rc, 0u);
    EXPECT_STREQ(property.BoardType, "N/A");
    // The PCI identity was already taken.
    EXPECT_EQ(property.DeviceID, adapter.device().DeviceID);
    HX_UINT32 model = kAllOnes;
    EXPECT_EQ(vnutil_GetHbaModel(adapter.handle(), &model), 0u);  // the fault is used up
}

TEST(ChipProperty, FailedCompletionGivesDriverUnknownError) {
    AdapterCase adapter("vna6132");
    ASSERT_EQ(adapter.Problem(), "");
    // The get comes back with a completion status that is not good.
    std::vector<std::uint8_t> reply(64, 0);
    // Offsets within the reply, low byte first: 0x05 then 0x40 reads as 0x4005.
    reply[32] = 0x05;
    reply[33] = 0x40;  // 0x4005
    reply[36] = 0x2B;  // failure code
    hxsim::FaultRule rule;
    rule.action = "reply";
    rule.command = INT_CC_GET_DATA;
    // The request itself succeeds, so the error can come from the completion inside the data
    // alone.
    rule.status = 0;
    rule.data.assign(16400, 0);
    // The reply sits behind the 12-byte record header, which puts the completion status at data
    // offset 12 + 32 = 44 and the failure code at 48.
    std::memcpy(rule.data.data() + 12, reply.data(), reply.size());
    adapter.sim().AddFault(rule);
    HX_CHIP_PROPERTY property{};
    EXPECT_EQ(HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), &property), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_STREQ(property.BoardType, "N/A");
}

TEST(ChipType, ReadsFourBytesOfNvramAtZero) {
    AdapterCase adapter("vna6110");
    ASSERT_EQ(adapter.Problem(), "");
    adapter.sim().ClearJournal();
    HX_UINT32 chipType = 0;
    ASSERT_EQ(HXGetChipType(adapter.handle(), &chipType), 0u);
    // The four bytes are text in memory order without a terminator, hence the explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&chipType), 4), "C110");

    const auto journal = adapter.sim().Journal();
    // One set followed by one get; a retry or an extra request would fail here.
    ASSERT_EQ(journal.size(), 2u);
    const auto& set = journal[0];
    EXPECT_EQ(set.command, INT_CC_SET_DATA);
    // Legacy record: Selector, DataLen, Offset, then the mailbox registers.
    const std::uint8_t* record = set.request.data() + HX_IOCTL_DATA_OFFSET;
    // The record header and the 64 bytes of registers must be present before the loads below read
    // them.
    ASSERT_GE(set.request.size(), HX_IOCTL_DATA_OFFSET + 12 + 64);
    EXPECT_EQ(LoadLe32(record, 4), 64u);
    EXPECT_EQ(LoadLe32(record, 8), 0x83000000u);
    const std::uint8_t* mailbox = record + 12;
    EXPECT_EQ(LoadLe32(mailbox, 0), 0x78u);
    EXPECT_EQ(LoadLe32(mailbox, 4), 1u);
    EXPECT_EQ(LoadLe32(mailbox, 12), 0u);
    EXPECT_EQ(LoadLe32(mailbox, 16), 4u);
    EXPECT_EQ(journal[1].command, INT_CC_GET_DATA);
    // The 64 bytes of registers plus the 4 bytes that were read.
    EXPECT_EQ(LoadLe32(journal[1].request.data() + HX_IOCTL_DATA_OFFSET, 4), 68u);
}

TEST(ChipType, ARefusedReadIsAFailureAndTheChipPropertySaysNotAvailable) {
    AdapterCase adapter("vna6132");
    ASSERT_EQ(adapter.Problem(), "");
    // The chip type get (68 bytes) comes back with completion 0x4005, code 0x2B.
    hxsim::FaultRule rule;
    rule.action = "reply";
    // One use for the direct call and one for the chip property call further down.
    rule.uses = 2;
    rule.command = INT_CC_GET_DATA;
    // Limits the fault to gets whose word at data offset 4, the length, is 68. The firmware state
    // get must pass, because a bad completion there makes the whole property call fail.
    rule.dataOffset = 4;
    rule.dataWord = 68;
    rule.status = 0;
    rule.data.assign(16400, 0);
    StoreLe32(rule.data.data(), 12 + 32, 0x4005);
    StoreLe32(rule.data.data(), 12 + 36, 0x2B);
    adapter.sim().AddFault(rule);

    HX_UINT32 chipType = 0x11223344;
    EXPECT_EQ(HXGetChipType(adapter.handle(), &chipType), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    // A failed read leaves the caller's value as it was.
    EXPECT_EQ(chipType, 0x11223344u);
    HX_CHIP_PROPERTY property{};
    // Unlike a failed firmware state, a failed chip type does not fail the property call; it shows
    // as "N/A" in that one field.
    ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), &property), 0u);
    EXPECT_STREQ(property.ChipType, "N/A");
}

TEST(ChipType, NullOutAndUnopenedHandleAreRefused) {
    // No adapter is opened in this test, yet the null pointer is what gets reported, so it is
    // checked ahead of the handle.
    EXPECT_EQ(HXGetChipType(1, nullptr), HX_STATUS_INVALID_PARAMETER);
    HX_UINT32 chipType = 0;
    EXPECT_EQ(HXGetChipType(kAdapterTableSize + 5, &chipType), HX_STATUS_INVALID_HANDLE);
}

}  // namespace
}  // namespace hxm
