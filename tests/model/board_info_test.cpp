// The board's own description: the board parameter block with its generic
// board strings renamed, and the board-information region reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "ground/le.h"
#include "ground/model.h"
#include "model/adapter_case.h"

namespace hxm {
namespace {

using test::AdapterCase;

// One row of the renaming test. The settings are overlaid on the simulated port's configuration by
// SinglePortConfig; an empty {} gives a null json, which that function skips because it is not an
// object.
struct ParamsCase {
    const char* name;
    const char* model;
    nlohmann::json settings;
    HX_UINT32 code;  // the model code an open leaves in the entry
    const char* boardStr;
    HX_UINT16 boardId;
};

// Holds no state of its own; each run builds its own AdapterCase, so the rows cannot affect one
// another through the table entry.
class BoardParamsTest : public testing::TestWithParam<ParamsCase> {};

TEST_P(BoardParamsTest, RenamesGenericBoardStringsOfTheHarrierBoards) {
    const ParamsCase& c = GetParam();
    AdapterCase adapter(c.model, c.settings);
    ASSERT_EQ(adapter.Problem(), "");
    // AdapterCase leaves the entry at its free values because no open has run model detection, so
    // the model code must be set by hand before the call.
    adapter.device().hbaModel = c.code;
    HX_BOARD_PARAMS params;
    // The 0x5A fill makes every checked field prove that the call wrote it; a zeroed record would
    // hide a missing terminator.
    std::memset(&params, 0x5A, sizeof params);
    ASSERT_EQ(vnutil_GetHarrierParams1(adapter.handle(), &params), 0u);
    EXPECT_STREQ(params.BoardStr, c.boardStr);
    EXPECT_EQ(params.BoardId, c.boardId);
    // This byte held 0x5A before the call, so the zero shows that the string field was terminated
    // or cleared up to index 15.
    EXPECT_EQ(params.BoardStr[15], '\0');
}

// Both the identifier and the string matter. Identifier 0x25 appears three times: it yields
// VNE6B42-1S for the kalvox6b42-25 model, yet KalvoVNE and VNE6B42 come back unchanged. The name
// given to each row becomes part of the test name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardParamsTest,
    testing::Values(ParamsCase{"Kalvox26", "kalvox6b42", {}, HX_MODEL_6B42, "VNE6B42-1P", 0x26},
                    ParamsCase{"Kalvox25", "kalvox6b42-25", {}, HX_MODEL_6B42, "VNE6B42-1S", 0x25},
                    ParamsCase{"Kalvox22", "kalvox-vmh6b42", {}, HX_MODEL_6B42, "VMH6B42-1P", 0x22},
                    // Other board identifiers keep the generic string.
                    ParamsCase{"KalvoxOnGen3", "vne6c42", {{"boardString", "KalvoxC-2P"}}, HX_MODEL_6C42,
                               "KalvoxC-2P", 0x30},
                    ParamsCase{"NotKalvox", "vne6b42", {{"boardString", "KalvoVNE"}}, HX_MODEL_6B42, "KalvoVNE", 0x25},
                    ParamsCase{"Plain", "vne6b42", {}, HX_MODEL_6B42, "VNE6B42", 0x25}),
    [](const testing::TestParamInfo<ParamsCase>& info) { return std::string(info.param.name); });

// Port number, function and serial number come from the settings passed here, while the port count
// of 2 comes from the catalogue model.
TEST(BoardParams, LaterSeriesFieldsOfTheBlock) {
    AdapterCase adapter("vne6b42", {{"boardPort", 1}, {"pciFunction", 5}, {"serialNumber", "RFD-BOARD-SN"}});
    ASSERT_EQ(adapter.Problem(), "");
    adapter.device().hbaModel = HX_MODEL_6B42;
    HX_BOARD_PARAMS params{};
    ASSERT_EQ(vnutil_GetHarrierParams1(adapter.handle(), &params), 0u);
    EXPECT_EQ(params.BoardPortNum, 1);
    EXPECT_EQ(params.PCIFunction, 5u);
    EXPECT_EQ(params.PhysPortCount, 2);
    // The length is bounded by the field size, so the comparison works even if the serial number
    // fills the field without a terminator.
    EXPECT_EQ(std::string(params.SerialNumber, strnlen(params.SerialNumber, sizeof params.SerialNumber)),
              "RFD-BOARD-SN");
}

TEST(BoardParams, AFailedReadLeavesTheRecordZero) {
    AdapterCase adapter("vne6b42");
    ASSERT_EQ(adapter.Problem(), "");
    adapter.device().hbaModel = HX_MODEL_6B42;
    hxsim::FaultRule rule;
    rule.action = "override";
    rule.uses = -1;
    // The parameter read travels as a set-data command, so failing that command is what makes the
    // read fail.
    rule.command = INT_CC_SET_DATA;
    rule.status = 1;
    adapter.sim().AddFault(rule);
    HX_BOARD_PARAMS params;
    // Starting from 0x5A separates a record the call cleared from one it merely left untouched.
    std::memset(&params, 0x5A, sizeof params);
    EXPECT_NE(vnutil_GetHarrierParams1(adapter.handle(), &params), 0u);
    const HX_BOARD_PARAMS zero{};
    EXPECT_EQ(std::memcmp(&params, &zero, sizeof params), 0);
}

// The gen3 flag picks the function to call, not the series of the board, so a row can pair either
// read with either series.
struct BoardInfoCase {
    const char* name;
    const char* model;
    HX_UINT32 code;
    bool gen3;  // which read
    HX_UINT32 status;
    std::size_t size;  // bytes read in one request (0: no read)
};

class BoardInfoTest : public testing::TestWithParam<BoardInfoCase> {};

TEST_P(BoardInfoTest, ReadsTheBoardConfigurationRegionOfItsSeries) {
    const BoardInfoCase& c = GetParam();
    AdapterCase adapter(c.model);
    ASSERT_EQ(adapter.Problem(), "");
    adapter.device().hbaModel = c.code;
    HX_FLT_ENTRY region{};
    if (c.size != 0) {
        // The expected address is looked up before the journal is cleared, so the requests made by
        // this lookup are not counted below.
        ASSERT_EQ(GetGen2FlashLayoutEntry(adapter.handle(), kSlotBoardConfig, &region, false), 0u);
        ASSERT_EQ(region.RegionCode, kRegionBoardConfig);
    }
    adapter.sim().ClearJournal();

    // The 16 spare bytes keep out[c.size] inside the buffer even for the Gen3 size, and 0xEE marks
    // bytes that were not written.
    std::vector<std::uint8_t> out(kGen3BoardInfoSize + 16, 0xEE);
    const HX_UINT32 rc = c.gen3 ? vnutil_GetGen3BoardInfo(adapter.handle(), out.data())
                                : vnutil_GetGen2BoardInfo(adapter.handle(), out.data());
    EXPECT_EQ(rc, c.status);

    std::vector<std::pair<HX_UINT32, HX_UINT32>> reads;  // raw flash reads outside the layout table
    for (const auto& e : adapter.sim().Journal()) {
        if (e.command != INT_CC_GET_DATA) continue;
        // One word carries both the data type and the flash address; the two masks split it.
        const HX_UINT32 word = LoadLe32(e.request.data(), HX_IOCTL_DATA_OFFSET + 8);
        const HX_UINT32 address = word & HX_DATA_OFFSET_MASK;
        if ((word & HX_DATA_TYPE_MASK) != HX_DATA_RAW_FLASH || address == kFltHeaderAddress ||
            address == kFltEntriesAddress)
            continue;
        reads.emplace_back(address, LoadLe32(e.request.data(), HX_IOCTL_DATA_OFFSET + 4));
    }
    // A refused read must fail before touching the region: no flash request is sent and the
    // caller's first byte keeps its 0xEE.
    if (c.size == 0) {
        EXPECT_TRUE(reads.empty());
        EXPECT_EQ(out[0], 0xEE);
        return;
    }
    // Exactly one request is expected, so splitting the record into several smaller reads would
    // fail here even if the bytes were right.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].first, region.Start);
    EXPECT_EQ(reads[0].second, c.size);
    EXPECT_EQ(std::memcmp(out.data(), "VBCF", 4), 0);
    EXPECT_EQ(out[c.size], 0xEE);  // nothing written past the record
}

// The two reads are not symmetric: the Gen2 form also works on a Gen3 board and still reads the
// Gen2 size, while the Gen3 form is refused on a Gen2 board.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardInfoTest,
    testing::Values(BoardInfoCase{"Gen2", "vne6b42", HX_MODEL_6B42, false, 0, kGen2BoardInfoSize},
                    BoardInfoCase{"Gen3", "vne6c42", HX_MODEL_6C42, true, 0, kGen3BoardInfoSize},
                    BoardInfoCase{"Gen2FormOnGen3", "vne6c42", HX_MODEL_6C42, false, 0, kGen2BoardInfoSize},
                    BoardInfoCase{"Gen3FormOnGen2", "vne6b42", HX_MODEL_6B42, true, HX_STATUS_DRIVER_UNKNOWN_ERROR, 0},
                    BoardInfoCase{"Gen2FormOnGen1", "vna6132", HX_MODEL_6132, false, HX_STATUS_DRIVER_UNKNOWN_ERROR, 0},
                    // An entry whose model is not known yet is not of the later series.
                    BoardInfoCase{"ModelUnknown", "vne6b42", kAllOnes, false, HX_STATUS_DRIVER_UNKNOWN_ERROR, 0}),
    [](const testing::TestParamInfo<BoardInfoCase>& info) { return std::string(info.param.name); });

// The null case uses a valid handle and the handle cases use a valid buffer, so each status can
// have only one cause.
TEST(BoardInfo, NullOutAndHandlesOutsideTheTable) {
    AdapterCase adapter("vne6b42");
    ASSERT_EQ(adapter.Problem(), "");
    adapter.device().hbaModel = HX_MODEL_6B42;
    EXPECT_EQ(vnutil_GetGen2BoardInfo(adapter.handle(), nullptr), HX_STATUS_INVALID_PARAMETER);
    std::vector<std::uint8_t> out(kGen3BoardInfoSize);
    EXPECT_EQ(vnutil_GetGen2BoardInfo(kAdapterTableSize, out.data()), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(vnutil_GetGen3BoardInfo(0xFFFFFFFFu, out.data()), HX_STATUS_INVALID_HANDLE);
}

}  // namespace
}  // namespace hxm
