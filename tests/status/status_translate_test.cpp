// Translation of the driver's Status, DetailStatus and DriverErrorCode words.
#include <gtest/gtest.h>

#include "ground/status.h"
#include "hxm/hxm.h"
#include "transport/status_translate.h"

namespace {

using hxm::TranslateDriverStatus;

struct StatusCase {
    HX_UINT32 status;
    HX_UINT32 expected;
};

// Requests without the flash override (sub-code 0, a command other than the
// firmware copy); DetailStatus and DriverErrorCode hold noise that must not matter.
const StatusCase kStatusCases[] = {
    {1, 0x20000075},  {2, 0x20000067},  {3, 0x20000068},  {4, 0x20000069},  {5, 0x2000006A},
    {6, 0x20000064},  {7, 0x2000006B},  {8, 0x2000006C},  {9, 0x2000006D},  {10, 0x2000006E},
    {11, 0x2000006F}, {12, 0x20000070}, {13, 0x20000071}, {14, 0x20000103}, {16, 0x20000072},
    {17, 0x20000103}, {18, 0x20000103}, {19, 0x2000007D}, {20, 0x20000103}, {21, 0x20000079},
    {22, 0x2000007A}, {23, 0x2000007B}, {24, 0x2000007C}, {25, 0x20000072}, {26, 0x20000105},
    {27, 0x20000103}, {28, 0x20000103}, {100, 0x20000103}, {0xFFFFFFFF, 0x20000103},
};

class DriverStatusTest : public testing::TestWithParam<StatusCase> {};

// The result must depend on the status word alone. In the first call, 12 would come back if the
// flash override applied, and 0x02 would matter only for status 15, which is why that status is
// not in the rows and has its own table below. The second call repeats the row with both words
// zero and another command.
TEST_P(DriverStatusTest, Result) {
    const auto [status, expected] = GetParam();
    EXPECT_EQ(TranslateDriverStatus(status, 0x02, 12, EXT_CC_QUERY, 0), expected);
    EXPECT_EQ(TranslateDriverStatus(status, 0, 0, INT_CC_HBA_RESET, EXT_SC_QUERY_CHIP), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, DriverStatusTest, testing::ValuesIn(kStatusCases));

struct ScsiCase {
    HX_UINT32 detailStatus;
    HX_UINT32 expected;
};

// Eight SCSI status values have a code of their own, 0 means success, and the other values tried
// give 0x20000075. The row 0x102 shows that the whole word counts: cut to its low byte it would be
// 0x02 and give 0x20000040.
const ScsiCase kScsiCases[] = {
    {0x00, 0},          {0x02, 0x20000040}, {0x04, 0x20000041}, {0x08, 0x20000042}, {0x10, 0x20000043},
    {0x14, 0x20000044}, {0x18, 0x20000045}, {0x22, 0x20000046}, {0x28, 0x20000047}, {0x01, 0x20000075},
    {0x30, 0x20000075}, {0x40, 0x20000075}, {0xFF, 0x20000075}, {0x102, 0x20000075},
};

class ScsiStatusTest : public testing::TestWithParam<ScsiCase> {};

// The error word 11 would count as a flash error under sub-code 1; with sub-code 0 it must be
// ignored.
TEST_P(ScsiStatusTest, Status15GivesTheScsiStatus) {
    const auto [detail, expected] = GetParam();
    EXPECT_EQ(TranslateDriverStatus(15, detail, 11, EXT_CC_SEND_SCSI_PASSTHRU, 0), expected);
}

INSTANTIATE_TEST_SUITE_P(DetailStatus, ScsiStatusTest, testing::ValuesIn(kScsiCases));

struct OverrideCase {
    const char* name;
    HX_UINT32 status;
    HX_UINT32 detailStatus;
    HX_UINT16 driverErrorCode;
    HX_UINT32 commandCode;
    HX_UINT16 subCode;
    HX_UINT32 expected;
};

const OverrideCase kOverrideCases[] = {
    {"FlashErrorTen", 1, 0, 10, INT_CC_GET_DATA, 1, 10},
    {"FlashErrorEleven", 6, 0, 11, INT_CC_SET_DATA, 1, 11},
    {"FlashErrorTwelve", 2, 0, 12, INT_CC_SET_DATA, 1, 12},
    {"FlashErrorThirteen", 25, 0, 13, INT_CC_GET_DATA, 1, 13},
    {"BelowRange", 2, 0, 9, INT_CC_GET_DATA, 1, 0x20000075},
    {"AboveRange", 2, 0, 14, INT_CC_GET_DATA, 1, 0x20000075},
    {"NoErrorWord", 11, 0, 0, INT_CC_GET_DATA, 1, 0x20000075},
    {"AllOnes", 2, 0, 0xFFFF, INT_CC_GET_DATA, 1, 0x20000075},
    // Every command with sub-code 1, not only the flash ones.
    {"QuerySubCode1", 9, 0, 12, EXT_CC_QUERY, 1, 12},
    {"GetDataSubCode1", 16, 0, 0, EXT_CC_GET_DATA, 1, 0x20000075},
    {"ScsiStatusSubCode1", 15, 0x02, 13, EXT_CC_SEND_SCSI_PASSTHRU, 1, 13},
    {"CopyFwFlash", 1, 0, 12, INT_CC_COPY_FW_FLASH, 0, 12},
    {"CopyFwFlashOther", 1, 0, 99, INT_CC_COPY_FW_FLASH, 0, 0x20000075},
    {"CopyFwFlashSubCode2", 10, 0, 10, INT_CC_COPY_FW_FLASH, 2, 10},
    // No override for a success, nor for other sub-codes and commands.
    {"SuccessStaysSuccess", 15, 0x00, 12, INT_CC_GET_DATA, 1, 0},
    {"SuccessCopyFwFlash", 15, 0x00, 12, INT_CC_COPY_FW_FLASH, 0, 0},
    {"SubCode2", 2, 0, 12, INT_CC_GET_DATA, 2, 0x20000067},
    {"SubCode0x101", 2, 0, 12, INT_CC_GET_DATA, 0x101, 0x20000067},
    {"OtherCommand", 2, 0, 12, INT_CC_HBA_RESET, 0, 0x20000067},
};

class FlashOverrideTest : public testing::TestWithParam<OverrideCase> {};

// The override replaces a failure when the sub-code is 1 or the command is the firmware copy: an
// error word from 10 to 13 is returned as it is, and another value gives 0x20000075. So status 2
// with word 12 gives 12, and with word 9 gives 0x20000075 instead of its usual 0x20000067. The
// sub-code is compared in full, so 0x101 does not count as 1.
TEST_P(FlashOverrideTest, Result) {
    const auto& c = GetParam();
    EXPECT_EQ(TranslateDriverStatus(c.status, c.detailStatus, c.driverErrorCode, c.commandCode, c.subCode),
              c.expected);
}

// The name becomes part of the test's name, so googletest needs it unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FlashOverrideTest, testing::ValuesIn(kOverrideCases),
                         [](const testing::TestParamInfo<OverrideCase>& info) { return info.param.name; });

TEST(DriverStatus, FlashErrorNumbersReadAsOsErrors) {
    // The small numbers are shown with the system's text, not a library text.
    const HX_UINT32 rc = TranslateDriverStatus(2, 0, 12, INT_CC_GET_DATA, 1);
    // With this bit clear, HXGetErrorStringiSCSI takes the number as an OS error; 12 must not turn
    // into 0x2000000C, which is a library code with a text of its own.
    EXPECT_EQ(rc & HX_STATUS_LIBRARY_BIT, 0u);
    EXPECT_EQ(hxm::StatusTableText(rc), nullptr);
}

}  // namespace
