// Hex dumps, buffer dumps, request dumps and the request display names.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ground/le.h"
#include "trace/trace_fixture.h"

namespace {

using hxmtest::OpenAdapter;
using hxmtest::TraceTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr HX_UINT32 kHandle = 3;

// Padding for the columns of a short hex row: three blanks for each missing byte in the hex part,
// one in the text part.
std::string Blanks(std::size_t n) { return std::string(n, ' '); }

TEST_F(TraceTest, HexDumpOf17BytesWritesTwoLines) {
    ASSERT_EQ(Enable(HX_TRACE_DATA), 0u);
    // The values sit on both sides of the printable range: 0x20 and 0x7E show as themselves, 0x1F,
    // 0x7F, 0x80, 0xFF and 0x00 as dots. The 17th byte opens a second row, which lacks 15 bytes
    // and so has 15 * 3 = 45 blanks, then 15 in the text part.
    const unsigned char bytes[17] = {0x1F, 0x20, 'A', 0x7E, 0x7F, 0x80, 0xFF, 0x00, 'h',
                                     'x',  'm',  '-', 't',  'r',  'a',  'c',  'e'};
    hxm::HXTraceHexDump(1, HX_TRACE_DATA, bytes, sizeof bytes);
    EXPECT_EQ(CloseAndRead(),
              "Length Showing = 17\n"
              "  0000 :  1f 20 41 7e 7f 80 ff 00 68 78 6d 2d 74 72 61 63  :  . A~....hxm-trac\n"
              "  0010 :  65" +
                  Blanks(45) + "  :  e" + Blanks(15) + "\n");
}

TEST_F(TraceTest, HexDumpOfNothingWritesTheLengthOnly) {
    ASSERT_EQ(Enable(HX_TRACE_DATA), 0u);
    hxm::HXTraceHexDump(1, HX_TRACE_DATA, "x", 0);
    EXPECT_EQ(CloseAndRead(), "Length Showing = 0\n");
}

TEST_F(TraceTest, HexDumpFollowsTheLevelFilter) {
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    // With the threshold at info the data dump is dropped and the error dump passes, so the file
    // holds one dump and not two.
    hxm::HXTraceHexDump(1, HX_TRACE_DATA, "abc", 3);
    hxm::HXTraceHexDump(1, HX_TRACE_ERROR, "abc", 3);
    EXPECT_EQ(CloseAndRead(), "Length Showing = 3\n  0000 :  61 62 63" + Blanks(39) + "  :  abc" + Blanks(13) + "\n");
}

TEST_F(TraceTest, HexDumpGoesToConsoleAndFile) {
    ASSERT_EQ(Enable(HX_TRACE_CONSOLE | HX_TRACE_DATA), 0u);
    CaptureStdout();
    hxm::HXTraceHexDump(1, HX_TRACE_DATA, "0123456789abcdefXYZ", 19);
    const std::string console = GetCapturedStdout();
    // 19 bytes make the length line and two rows. Hex dumps carry no time prefix on the console,
    // which is why both outputs can be compared as they are.
    EXPECT_EQ(Lines(console).size(), 3u);
    EXPECT_EQ(CloseAndRead(), console);
}

TEST_F(TraceTest, BufferDumpShowsAtMost768Bytes) {
    ASSERT_EQ(Enable(HX_TRACE_DATA), 0u);
    std::vector<unsigned char> data(1000, 0x5A);
    hxm::HXTraceDumpBuffer(1, HX_TRACE_DATA, data.data(), 768);
    // 768 bytes are 48 rows of 16 and still fit, so the first dump has no "Actual Buffer Length"
    // line. 1000 bytes get that line ahead of the capped dump, at index 1 + 48 = 49. The last row
    // shown starts at 752, which is 0x2f0.
    hxm::HXTraceDumpBuffer(1, HX_TRACE_DATA, data.data(), 1000);
    const auto lines = Lines(CloseAndRead());
    ASSERT_EQ(lines.size(), 1u + 48u + 2u + 48u);
    EXPECT_EQ(lines[0], "Length Showing = 768");
    EXPECT_EQ(lines[49], "Actual Buffer Length 1000");
    EXPECT_EQ(lines[50], "Length Showing = 768");
    EXPECT_EQ(lines.back().substr(0, 10), "  02f0 :  ");
}

// A control request: header, driver record, dataLength data bytes 0, 1, 2...
std::vector<std::uint8_t> MakeRequest(HX_UINT32 commandCode, HX_UINT16 subCode, std::size_t dataLength,
                                      bool signature = true) {
    // The buffer starts out as zeros, so each field not stored below reads as 0. The data begins
    // at 28 + 112 = 140, after the header and the driver record.
    std::vector<std::uint8_t> buffer(HX_IOCTL_DATA_OFFSET + dataLength);
    std::uint8_t* header = buffer.data();
    std::uint8_t* record = header + HX_SRB_IO_CONTROL_SIZE;
    hxm::StoreLe32(header, 0, HX_SRB_IO_CONTROL_SIZE);
    hxm::StoreLe32(header, 4, HX_IOCTL_SIGNATURE);
    hxm::StoreLe32(header, 12, HX_IOCTL_TIMEOUT_SECONDS);
    hxm::StoreLe32(header, 16, commandCode);
    // The header's length covers the record and the data but not the header itself: 112 + 20 = 132
    // for 20 data bytes.
    hxm::StoreLe32(header, 24, static_cast<std::uint32_t>(HX_EXT_IOCTL_SIZE + dataLength));
    // Only the record's signature can be left out; the header keeps its own, so such a request
    // still has a normal first line.
    if (signature) hxm::StoreLe32(record, 0, HX_IOCTL_SIGNATURE);
    hxm::StoreLe16(record, 8, HX_IOCTL_MODE);
    hxm::StoreLe16(record, 10, HX_IOCTL_VERSION);
    hxm::StoreLe16(record, 12, subCode);
    hxm::StoreLe16(record, 14, 2);
    hxm::StoreLe32(record, 28, static_cast<std::uint32_t>(dataLength));
    // The cast wraps at 256, so the byte at 752 is 752 - 512 = 240, or 0xf0. The test of the
    // capped dump relies on this for its last row.
    for (std::size_t i = 0; i < dataLength; ++i) buffer[HX_IOCTL_DATA_OFFSET + i] = static_cast<std::uint8_t>(i);
    return buffer;
}

// The length argument of HXTraceDumpRequest, which leaves out the header: a request with 20 data
// bytes has 160 - 28 = 132.
HX_UINT32 LengthOf(const std::vector<std::uint8_t>& request) {
    return static_cast<HX_UINT32>(request.size() - HX_SRB_IO_CONTROL_SIZE);
}

// What MakeRequest(INT_CC_GET_DATA, 1, 20) gives in the file, without a time prefix. Instance 2
// and the timeout of 120 come from the values MakeRequest stores, so a change there has to be made
// here too.
const char kRequestLines[] =
    "SRB_IO_CONTROL 28, 0x56524e4c, 120, Code 0xf0002001, Length 132\n"
    "EXT_IOCTL SubCode 0x00000001, Instance 2, ReqLen 20\n"
    "IOCTL CMD: INT Get Data / Get FLASH\n";

const char kRequestData[] =
    "Length Showing = 20\n"
    "  0000 :  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  :  ................\n"
    "  0010 :  10 11 12 13                                      :  ....            \n";

// Keeps an adapter open under kHandle during each test, since a request dump for a handle that is
// not open writes nothing.
class RequestDumpTest : public TraceTest {
protected:
    OpenAdapter adapter_{kHandle};
};

TEST_F(RequestDumpTest, ThreeLinesAndTheData) {
    ASSERT_EQ(Enable(HX_TRACE_DATA), 0u);
    const auto request = MakeRequest(INT_CC_GET_DATA, 1, 20);
    hxm::HXTraceDumpRequest(kHandle, request.data(), LengthOf(request));
    EXPECT_EQ(CloseAndRead(), std::string(kRequestLines) + kRequestData);
}

TEST_F(RequestDumpTest, DataDumpOffLeavesOutTheData) {
    ASSERT_EQ(Enable(HX_TRACE_DATA), 0u);
    const auto request = MakeRequest(INT_CC_GET_DATA, 1, 20);
    {
        // The switch holds until the end of the block. The first dump therefore writes just its
        // three lines and the second one the data as well.
        hxm::ScopedDataDumpOff off;
        EXPECT_FALSE(hxm::HXTraceDataDumpOn());
        hxm::HXTraceDumpRequest(kHandle, request.data(), LengthOf(request));
    }
    EXPECT_TRUE(hxm::HXTraceDataDumpOn());
    hxm::HXTraceDumpRequest(kHandle, request.data(), LengthOf(request));
    EXPECT_EQ(CloseAndRead(), std::string(kRequestLines) + kRequestLines + kRequestData);
}

TEST_F(RequestDumpTest, LargeDataIsCappedAt768) {
    ASSERT_EQ(Enable(HX_TRACE_DATA), 0u);
    const auto request = MakeRequest(EXT_CC_GET_DATA, 1, 1000);
    hxm::HXTraceDumpRequest(kHandle, request.data(), LengthOf(request));
    const auto lines = Lines(CloseAndRead());
    // Three request lines, the actual and the shown length, then 768 / 16 = 48 rows.
    ASSERT_EQ(lines.size(), 3u + 2u + 48u);
    EXPECT_EQ(lines[0], "SRB_IO_CONTROL 28, 0x56524e4c, 120, Code 0xf0001004, Length 1112");
    EXPECT_EQ(lines[1], "EXT_IOCTL SubCode 0x00000001, Instance 2, ReqLen 1000");
    EXPECT_EQ(lines[2], "IOCTL CMD: Get Data / General Statistics");
    EXPECT_EQ(lines[3], "Actual Buffer Length 1000");
    EXPECT_EQ(lines[4], "Length Showing = 768");
    // 57 characters take in the offset part (10) and sixteen byte values with their gaps (47),
    // leaving out the text column.
    EXPECT_EQ(lines.back().substr(0, 57), "  02f0 :  f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff");
}

TEST_F(RequestDumpTest, WithoutTheRecordSignatureTheWholeRecordIsData) {
    ASSERT_EQ(Enable(HX_TRACE_DATA), 0u);
    const auto request = MakeRequest(INT_CC_GET_DATA, 1, 20, false);
    hxm::HXTraceDumpRequest(kHandle, request.data(), LengthOf(request));
    const auto lines = Lines(CloseAndRead());
    // The two lines about the record are missing, and all 132 bytes are dumped: eight full rows
    // and a ninth with 4 bytes.
    ASSERT_EQ(lines.size(), 1u + 1u + 9u);
    EXPECT_EQ(lines[0], "SRB_IO_CONTROL 28, 0x56524e4c, 120, Code 0xf0002001, Length 132");
    EXPECT_EQ(lines[1], "Length Showing = 132");
    // The record in little-endian order: the absent signature and four unset bytes as zeros, then
    // mode, version, sub code and instance as two bytes each.
    EXPECT_EQ(lines[2].substr(0, 57), "  0000 :  00 00 00 00 00 00 00 00 01 00 06 00 01 00 02 00");
}

TEST_F(RequestDumpTest, ShortRecordIsNotRecognised) {
    ASSERT_EQ(Enable(HX_TRACE_DATA), 0u);
    const auto request = MakeRequest(INT_CC_GET_DATA, 1, 0);
    // The signature is there, but 100 bytes are less than the 112 of a record, so those bytes are
    // dumped as plain data.
    hxm::HXTraceDumpRequest(kHandle, request.data(), 100);
    const auto lines = Lines(CloseAndRead());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Length Showing = 100");
}

TEST_F(RequestDumpTest, UnknownNames) {
    ASSERT_EQ(Enable(HX_TRACE_DATA), 0u);
    const auto request = MakeRequest(INT_CC_GET_FW_STATE, 0, 0);
    hxm::HXTraceDumpRequest(kHandle, request.data(), LengthOf(request));
    const auto lines = Lines(CloseAndRead());
    // A request without data still gets its length line after the three request lines.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "IOCTL CMD: Unknown / Unknown SubCode");
    EXPECT_EQ(lines[3], "Length Showing = 0");
}

TEST_F(RequestDumpTest, OnlyForAnOpenAdapterAndTheDataLevel) {
    const auto request = MakeRequest(INT_CC_GET_DATA, 1, 20);
    ASSERT_EQ(Enable(HX_TRACE_DATA), 0u);
    // None of these is the open handle, kHandle + 1 being its nearest neighbour. The null request
    // after the loop uses the open one, so there the missing buffer alone stops the dump.
    for (HX_UINT32 device : {0u, kHandle + 1, 129u, 200u, HX_STATUS_INVALID_HANDLE}) {
        hxm::HXTraceDumpRequest(device, request.data(), LengthOf(request));
    }
    hxm::HXTraceDumpRequest(kHandle, nullptr, 132);
    EXPECT_EQ(CloseAndRead(), "");
    // CloseAndRead has closed the trace, so it is enabled anew, now with a threshold below the
    // data level.
    ASSERT_EQ(Enable(HX_TRACE_INFO), 0u);
    hxm::HXTraceDumpRequest(kHandle, request.data(), LengthOf(request));
    EXPECT_EQ(CloseAndRead(), "");
}

// Matches "[time:ms] trace_dump.cpp(NNNN): " followed by the text as it stands
// (the line number is that of the library's source).
testing::Matcher<std::string> Prefixed(const std::string& text) {
    const std::string head = "[Mon Dec 22 15:55:22 2025:00123] trace_dump.cpp(";
    // head and text are copied into the lambda because the matcher is used after this function has
    // returned.
    return testing::Truly([head, text](const std::string& line) {
        const std::size_t n = head.size();
        // The size is compared first, so the steps after it stay inside the line: head, four
        // digits, the three characters "): " and the text.
        return line.size() == n + 4 + 3 + text.size() && line.compare(0, n, head) == 0 &&
               std::all_of(line.begin() + n, line.begin() + n + 4, [](char c) { return c >= '0' && c <= '9'; }) &&
               line.compare(n + 4, 3, "): ") == 0 && line.compare(n + 7, std::string::npos, text) == 0;
    });
}

TEST_F(RequestDumpTest, ConsoleLinesCarryThePrefixAndReachTheFileAgain) {
    ASSERT_EQ(Enable(HX_TRACE_CONSOLE | HX_TRACE_DATA), 0u);
    const auto request = MakeRequest(INT_CC_GET_DATA, 1, 20);
    CaptureStdout();
    hxm::HXTraceDumpRequest(kHandle, request.data(), LengthOf(request));
    const auto console = Lines(GetCapturedStdout());
    const auto file = Lines(CloseAndRead());
    const auto raw = Lines(kRequestLines);
    const auto data = Lines(kRequestData);

    ASSERT_EQ(console.size(), 3u + data.size());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_THAT(console[i], Prefixed(raw[i]));
    // The file has the request lines twice, first plain and then with the prefix as on the
    // console, but the data just once: 3 + 3 + 3 lines against 6 on the console.
    ASSERT_EQ(file.size(), 6u + data.size());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(file[i], raw[i]);
        EXPECT_EQ(file[3 + i], console[i]);
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(console[3 + i], data[i]);
        EXPECT_EQ(file[6 + i], data[i]);
    }
}

TEST_F(RequestDumpTest, ConsoleOnly) {
    ASSERT_EQ(Enable(HX_TRACE_NO_FILE | HX_TRACE_CONSOLE | HX_TRACE_DATA), 0u);
    const auto request = MakeRequest(INT_CC_GET_DATA, 1, 20);
    CaptureStdout();
    hxm::HXTraceDumpRequest(kHandle, request.data(), LengthOf(request));
    const auto console = Lines(GetCapturedStdout());
    ASSERT_EQ(console.size(), 6u);
    EXPECT_THAT(console[2], Prefixed("IOCTL CMD: INT Get Data / Get FLASH"));
    EXPECT_EQ(console[3], "Length Showing = 20");
    // The trace is closed before the check, so a file made as late as the closing would be noticed
    // too.
    Disable();
    EXPECT_FALSE(Exists(log_));
}

struct NameCase {
    HX_UINT32 commandCode;
    HX_UINT32 subCode;
    const char* command;
    const char* sub;
};

// Sub codes are named per command: 1 is "HBA iSCSI Node" for Query but "General Statistics" for
// Get Data. Several rows pair the last named sub code with the next one, such as 8 and 9 for
// Query. The last row has the low digits of Query without the high ones and must stay unknown, so
// the whole code counts.
const NameCase kNameCases[] = {
    {0xF0001001, 1, "Query", "HBA iSCSI Node"},
    {0xF0001001, 5, "Query", "Disc iSCSI Lun"},
    {0xF0001001, 8, "Query", "Chip"},
    {0xF0001001, 9, "Query", "Unknown SubCode"},
    {0xF0001001, 0, "Query", "Unknown SubCode"},
    {0xF0001002, 0, "Reg AEN", "Unknown SubCode"},
    {0xF0001003, 1, "Get AEN", "Unknown SubCode"},
    {0xF0001004, 1, "Get Data", "General Statistics"},
    {0xF0001004, 6, "Get Data", "DDB Defaults"},
    {0xF0001004, 7, "Get Data", "Unknown SubCode"},
    {0xF0001005, 1, "Set Data", "Reset General Stats"},
    {0xF0001005, 4, "Set Data", "Set InitFW"},
    {0xF0001005, 5, "Set Data", "Unknown SubCode"},
    {0xF0001006, 0, "Send SCSI Passthru", "Unknown SubCode"},
    {0xF0001007, 0, "Send iSCSI Passthru", "Unknown SubCode"},
    {0xF0002001, 1, "INT Get Data", "Get FLASH"},
    {0xF0002001, 3, "INT Get Data", "Unknown SubCode"},
    {0xF0002002, 1, "INT Set Data", "Set FLASH"},
    {0xF0002003, 0, "Diag Ping", "Unknown SubCode"},
    {0xF0002004, 0, "Diag Loopback", "Unknown SubCode"},
    {0xF0002005, 0, "HBA Reset", "Unknown SubCode"},
    {0xF0002006, 1, "Copy FW FLASH", "Unknown SubCode"},
    {0xF0002007, 0, "Logout iSCSI", "Unknown SubCode"},
    {0xF0002008, 0, "FW Passthru", "Unknown SubCode"},
    {0xF000201F, 0, "HBA Command Driver Create FW Mini-Dump", "Unknown SubCode"},
    {0xF0001009, 0, "Unknown", "Unknown SubCode"},
    {0xF0002020, 1, "Unknown", "Unknown SubCode"},
    {0x00001001, 1, "Unknown", "Unknown SubCode"},
};

class IoctlNamesTest : public testing::TestWithParam<NameCase> {};

TEST_P(IoctlNamesTest, Names) {
    // Both start as null so that a name the call leaves unset is caught by the asserts, before
    // strlen would read through it.
    const char* command = nullptr;
    const char* sub = nullptr;
    hxm::HXTraceIoctlNames(GetParam().commandCode, GetParam().subCode, &command, &sub);
    ASSERT_NE(command, nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(command, GetParam().command);
    EXPECT_STREQ(sub, GetParam().sub);
    // The limit is reached exactly: "HBA Command Driver Create FW Mini-Dump" has 38 characters.
    EXPECT_LE(std::strlen(command), 38u);
    EXPECT_LE(std::strlen(sub), 38u);
}

// Each row of the table runs as a test of its own, so one wrong name does not hide the others.
INSTANTIATE_TEST_SUITE_P(Table, IoctlNamesTest, testing::ValuesIn(kNameCases));

}  // namespace
