// What the chip record alone decides: the device ID of the later series names
// the model whatever the board says of itself (through the open), and the
// revision word's valid bit decides whether ChipVersion is taken from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/data_passthru.h"
#include "ground/le.h"
#include "ground/model.h"
#include "support/trace_capture.h"
#include "hxm/hxm_model.h"
#include "hxm/hxm_open.h"
#include "model/adapter_case.h"

namespace hxm {
namespace {

using test::AdapterCase;

constexpr std::size_t kRecord = HX_IOCTL_DATA_OFFSET;

// The mailbox commands the adapter was sent, in order.
std::vector<HX_UINT8> MailboxCommands(const std::vector<hxsim::JournalEntry>& journal) {
    std::vector<HX_UINT8> commands;
    for (const auto& e : journal) {
        if (e.command != INT_CC_SET_DATA || e.request.size() < kRecord + 17) continue;
        if (LoadLe32(e.request.data(), kRecord + 8) != HX_DATA_MAILBOX) continue;
        // The legacy record carries the registers at 12, the 64 record at 16.
        const std::size_t at = e.reqLen == 16400 ? 12 : 16;
        commands.push_back(e.request[kRecord + at]);
    }
    return commands;
}

bool HasLine(const test::TraceCapture& trace, const std::string& line) {
    const auto lines = trace.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct DeviceIdCase {
    const char* name;
    const char* model;
    nlohmann::json settings;
    HX_UINT32 openStatus;
    HX_UINT32 modelCode;     // HXGetHBAModel after a successful open
    bool asksFirmwareState;  // the chip property of the opened adapter sends mailbox 0x69
};

class DeviceIdTest : public testing::TestWithParam<DeviceIdCase> {};

// Boards whose own texts name no model (board string VNA61XX, firmware board
// identifier 0x0D): refused with their own device ID, model 0x6B42 with
// 0x6E22. The chip property of an 0x6E22 board does not ask the firmware
// for its board identifier and names the board VNE6B42 by the device ID.
TEST_P(DeviceIdTest, DeviceId6E22DecidesWhateverTheBoardSays) {
    const DeviceIdCase& c = GetParam();
    test::InProcessSim sim(test::SinglePortConfig(c.model, c.settings));
    ASSERT_TRUE(sim.ok()) << sim.error();

    HX_UINT32 handle = 0;
    ASSERT_EQ(HXOpenDeviceiSCSI(0, &handle), c.openStatus);
    if (c.openStatus != 0) return;
    HX_UINT32 model = 0;
    EXPECT_EQ(HXGetHBAModel(handle, &model), 0u);
    EXPECT_EQ(model, c.modelCode);

    sim.ClearJournal();
    HX_CHIP_PROPERTY property;
    std::memset(&property, 0, sizeof property);
    ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(handle, &property), 0u);
    const auto commands = MailboxCommands(sim.Journal());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), HX_UINT8{0x69}) > 0, c.asksFirmwareState);
    if (c.modelCode == HX_MODEL_6B42) {
        EXPECT_EQ(property.DeviceID, 0x6E22);
        EXPECT_STREQ(property.BoardType, "VNE6B42");
        EXPECT_EQ(property.BoardID, 0x25);
    }
    EXPECT_EQ(HXCloseDeviceiSCSI(handle), 0u);
}

const DeviceIdCase kDeviceIdCases[] = {
    {"UnknownBoardString", "vna6122", {{"boardString", "VNA61XX"}}, HX_STATUS_VERSION_MISMATCH, 0, false},
    {"UnknownBoardString6E22", "vna6122", {{"boardString", "VNA61XX"}, {"deviceId", 0x6E22}}, 0, HX_MODEL_6B42,
     false},
    {"UnknownBoardId", "unknown-board-id", {}, HX_STATUS_VERSION_MISMATCH, 0, false},
    {"UnknownBoardId6E22", "unknown-board-id", {{"deviceId", 0x6E22}}, 0, HX_MODEL_6B42, false},
    // A known Gen1 board keeps its model with its own device ID.
    {"KnownGen1", "vna6132", {}, 0, HX_MODEL_6132, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeviceIdTest, testing::ValuesIn(kDeviceIdCases),
                         [](const testing::TestParamInfo<DeviceIdCase>& info) { return std::string(info.param.name); });

TEST(ChipRecordIds, DeviceIdAloneLeavesTheOtherIdsAndSubsystemIdsAreReported) {
    AdapterCase adapter("vna6122", {{"deviceId", 0x6E22}, {"subVendorId", 0x1234}, {"subSystemId", 0xBEEF}});
    ASSERT_EQ(adapter.Problem(), "");
    HX_CHIP_PROPERTY property{};
    ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), &property), 0u);
    EXPECT_EQ(property.VendorID, 0x1F3D);
    EXPECT_EQ(property.DeviceID, 0x6E22);
    EXPECT_EQ(property.SubVendorID, 0x1234);
    EXPECT_EQ(property.SubSystemID, 0xBEEF);
    const GlobalDevice& d = adapter.device();
    EXPECT_EQ(d.VendorID, 0x1F3Du);
    EXPECT_EQ(d.DeviceID, 0x6E22u);
    EXPECT_EQ(d.SubVendorID, 0x1234u);
    EXPECT_EQ(d.SubSystemID, 0xBEEFu);
    EXPECT_EQ(d.hbaModel, HX_MODEL_6B42);

    AdapterCase own("vna6122");
    ASSERT_EQ(own.Problem(), "");
    HX_CHIP_PROPERTY ownProperty{};
    ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(own.handle(), &ownProperty), 0u);
    EXPECT_EQ(ownProperty.DeviceID, 0x6122);
    EXPECT_EQ(ownProperty.SubSystemID, 0x0122);
}

TEST(ChipRecordIds, TheFirmwareStatesBoardIdIsItsOwn) {
    test::TraceCapture trace;
    AdapterCase adapter("vna6122", {{"mailboxBoardId", 0x0D}});
    ASSERT_EQ(adapter.Problem(), "");
    HX_CHIP_PROPERTY property{};
    ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), &property), 0u);
    EXPECT_EQ(property.BoardID, 0x0D);
    EXPECT_STREQ(property.BoardType, "N/A");
    EXPECT_TRUE(HasLine(trace, "Unknown boardId: 13 \n"));
    // The board parameters in NVRAM still name board 3.
    HX_BOARD_PARAMS params{};
    ASSERT_EQ(vnutil_GetHarrierParams1(adapter.handle(), &params), 0u);
    EXPECT_EQ(params.BoardId, 3);
    EXPECT_STREQ(params.BoardStr, "VNA6122C");
}

struct RevisionCase {
    const char* name;
    const char* model;
    bool valid;
    HX_UINT8 revision;
    HX_UINT16 callerValue;  // ChipVersion before the call
    HX_UINT16 chipVersion;  // after it
    const char* line;       // the revision trace line
};

class ChipRevisionTest : public testing::TestWithParam<RevisionCase> {};

TEST_P(ChipRevisionTest, TheValidBitDecidesWhetherChipVersionIsTaken) {
    const RevisionCase& c = GetParam();
    test::TraceCapture trace;
    AdapterCase adapter(c.model, {{"chipRevisionValid", c.valid}, {"chipRevision", c.revision}});
    ASSERT_EQ(adapter.Problem(), "");
    HX_CHIP_PROPERTY property;
    std::memset(&property, 0, sizeof property);
    property.ChipVersion = c.callerValue;
    ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), &property), 0u);
    EXPECT_EQ(property.ChipVersion, c.chipVersion);
    EXPECT_EQ(adapter.device().chipVersion, c.chipVersion);
    EXPECT_TRUE(HasLine(trace, c.line)) << c.line;
}

const RevisionCase kRevisionCases[] = {
    {"Valid", "vne6b42", true, 0x58, 0x1234, 0x58,
     "HXGetHbaDeviceChipPropertyiSCSI: ** Valid ChipVersion=0x58; OriginalField=0x4058\n"},
    {"NotValid", "vne6b42", false, 0x58, 0x1234, 0x1234,
     "HXGetHbaDeviceChipPropertyiSCSI: ** NON-Valid ChipVersion=0x58; OriginalField=0x58\n"},
    {"NotValidZero", "vne6c42", false, 0x00, 0x0007, 0x0007,
     "HXGetHbaDeviceChipPropertyiSCSI: ** NON-Valid ChipVersion=0x0; OriginalField=0x0\n"},
    // The first series takes its chip version from the firmware state in any case.
    {"NotValidGen1", "vna6132", false, 0x33, 0x1234, 5,
     "HXGetHbaDeviceChipPropertyiSCSI: ** NON-Valid ChipVersion=0x33; OriginalField=0x33\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChipRevisionTest, testing::ValuesIn(kRevisionCases),
                         [](const testing::TestParamInfo<RevisionCase>& info) { return std::string(info.param.name); });

TEST(ChipRevision, TheRecordTraceShowsTheDriversSixWords) {
    test::TraceCapture trace;
    AdapterCase adapter("vne6b42", {{"chipRevisionValid", false}, {"chipRevision", 0x58}, {"subSystemId", 0xBEEF}});
    ASSERT_EQ(adapter.Problem(), "");
    HX_CHIP_PROPERTY property{};
    ASSERT_EQ(HXGetHbaDeviceChipPropertyiSCSI(adapter.handle(), &property), 0u);
    EXPECT_TRUE(HasLine(trace,
                        "HXGetHbaDeviceChipPropertyiSCSI-IOCTL(EXT_SC_QUERY_CHIP):VendorID=0x1f3d, DeviceID=0x6e22, "
                        "SubVID=0x1f3d, SubSysID=0xbeef, BoardID=0x25, ChipRevision=0x58\n"));
}

}  // namespace
}  // namespace hxm
