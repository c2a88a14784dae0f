// Status texts and the version text.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>

#include "ground/status.h"
#include "ground/status_table.h"
#include "hxm/hxm.h"
#include "osdep/osd.h"

namespace {

// Strictly ascending neighbours prove both order and absence of duplicates. Entry 0 is the success
// code, which lacks the library bit, so the loop starts at 1 and looks back at i - 1.
TEST(StatusTable, SortedUniqueLibraryCodes) {
    ASSERT_EQ(hxm::kStatusTableSize, 163u);
    EXPECT_EQ(hxm::kStatusTable[0].code, HX_STATUS_SUCCESS);
    for (std::size_t i = 1; i < hxm::kStatusTableSize; ++i) {
        const auto& e = hxm::kStatusTable[i];
        EXPECT_LT(hxm::kStatusTable[i - 1].code, e.code) << e.name;
        EXPECT_NE(e.code & HX_STATUS_LIBRARY_BIT, 0u) << e.name;
        // A code may use only bit 29 and the low ten bits: 0x20000200 leaves 0 under this mask,
        // while 0x20000400 would leave 0x400 and fail.
        EXPECT_EQ(e.code & ~0x200003FFu, 0u) << e.name;
    }
}

// Both sides come from the table, so this proves the lookup but cannot notice a wrong text; the
// literals in kKnownTexts do that for their samples.
TEST(StatusTable, EveryCodeGivesItsTableText) {
    for (std::size_t i = 0; i < hxm::kStatusTableSize; ++i) {
        const auto& e = hxm::kStatusTable[i];
        EXPECT_STREQ(HXGetErrorStringiSCSI(e.code), e.text) << e.name;
        // This compares pointers, not characters: the lookup must hand out the table's own string.
        EXPECT_EQ(hxm::StatusTableText(e.code), e.text) << e.name;
    }
}

struct KnownText {
    HX_UINT32 code;
    const char* text;
};

// The first and last code of each range, and texts that are easy to get wrong.
const KnownText kKnownTexts[] = {
    {0x00000000, "None"},
    {0x20000002, "Invalid command code"},
    {0x20000008, "(09h) No Additional Explanation"},
    {0x2000000C, "In-Band Management Address Not Available"},
    {0x2000000E, "Logical IE Name Not Available"},
    {0x2000001C, "Command not supported"},
    {0x20000030, "No object registered in the specified scope"},
    {0x20000031, "Adapter Port's IPv4 address is not active, therefore cannot set iSNS IPv4 configuration."},
    {0x20000033, "Specified iSNS IPv4 Address is not valid."},
    {0x20000040, "SCSI check condition"},
    {0x20000047, "SCSI queue full"},
    {0x20000064, "Invalid parameter"},
    {0x20000065, "Handle to HBA device is invalid"},
    {0x20000066, "Command not supported"},
    {0x20000081, "Unused Error Code"},
    {0x20000082, "Unused Error code"},
    {0x2000009F, "The core dump available occurred earlier than valid date requested"},
    {0x20000100, "Buffer too small for core dump header"},
    {0x20000108, "Bad checksum in VPD"},
    {0x20000110, "Flash Update Error - unknown"},
    {0x20000131, "Flash Update Error - unable to update iSCSI boot  flash region"},
    {0x20000146, "Flash Update Library Error - Error reading card's flash memory"},
    {0x20000200, "The requested feature is disabled"},
};

class KnownTextTest : public testing::TestWithParam<KnownText> {};

TEST_P(KnownTextTest, Text) { EXPECT_STREQ(HXGetErrorStringiSCSI(GetParam().code), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Samples, KnownTextTest, testing::ValuesIn(kKnownTexts));

struct UnknownCode {
    HX_UINT32 code;
    const char* text;
};

// Bit 29 set but not a code: the gaps between and after the ranges.
const UnknownCode kUnknownCodes[] = {
    {0x20000000, "...Unknown 0x20000000..."}, {0x20000001, "...Unknown 0x20000001..."},
    {0x2000000D, "...Unknown 0x2000000d..."}, {0x20000026, "...Unknown 0x20000026..."},
    {0x20000034, "...Unknown 0x20000034..."}, {0x200000A0, "...Unknown 0x200000a0..."},
    {0x200000FF, "...Unknown 0x200000ff..."}, {0x20000109, "...Unknown 0x20000109..."},
    {0x2000011A, "...Unknown 0x2000011a..."}, {0x20000147, "...Unknown 0x20000147..."},
    {0x20000201, "...Unknown 0x20000201..."}, {0xE0000001, "...Unknown 0xe0000001..."},
    {0xFFFFFFFF, "...Unknown 0xffffffff..."},
};

class UnknownCodeTest : public testing::TestWithParam<UnknownCode> {};

// The table lookup reports a miss with nullptr, while HXGetErrorStringiSCSI still gives a text,
// with the code as eight lower-case hex digits. 0xE0000001 has higher bits set too, yet bit 29
// keeps it from being read as an OS error number.
TEST_P(UnknownCodeTest, UnknownText) {
    EXPECT_EQ(hxm::StatusTableText(GetParam().code), nullptr);
    EXPECT_STREQ(HXGetErrorStringiSCSI(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Gaps, UnknownCodeTest, testing::ValuesIn(kUnknownCodes));

// Numbers with bit 29 clear are OS error numbers, also the small flash error
// numbers the driver reports.
class OsErrorTest : public testing::TestWithParam<HX_UINT32> {};

TEST_P(OsErrorTest, TextOfTheSystem) {
    char expected[256] = {};
    OSD_FormatSystemMessage(GetParam(), expected, sizeof expected);
    const char* text = HXGetErrorStringiSCSI(GetParam());
    EXPECT_STREQ(text, expected);
    // Two empty strings would pass the comparison above, so the length is checked as well.
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_EQ(hxm::StatusTableText(GetParam()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Numbers, OsErrorTest, testing::Values(5u, 2u, 10u, 13u));

TEST(OsError, NoStaleTextFromAnEarlierCall) {
    // Copied at once, because the returned pointer may refer to a buffer that the next call on
    // this thread overwrites.
    std::string first = HXGetErrorStringiSCSI(5);
    ASSERT_FALSE(first.empty());
    // A number the system may have no text for: whatever it gives, it is not
    // the text of error 5 left over in the buffer.
    EXPECT_NE(std::string(HXGetErrorStringiSCSI(0x1FFFFFFFu)), first);
}

// The text of an unknown code contains the code itself, so it needs storage that calls from
// another thread leave alone. With one buffer for all threads, mine would hold the text of error 5
// after the join. A second call on the same thread is not covered here.
TEST(ErrorString, TextStaysValidWhileAnotherThreadAsks) {
    const char* mine = HXGetErrorStringiSCSI(0x200000A0);
    std::thread other([] {
        for (int i = 0; i < 100; ++i) HXGetErrorStringiSCSI(0x2000000D);
        HXGetErrorStringiSCSI(5);
    });
    other.join();
    EXPECT_STREQ(mine, "...Unknown 0x200000a0...");
}

constexpr const char kVersionText[] = "00.06.03.32 VNHXM.DLL 06 IOCTL";
static_assert(sizeof kVersionText - 1 == 30);

struct VersionCase {
    HX_UINT32 length;
    // The smaller of length - 1 and 30, or 0 for length 0: a length of 10 leaves room for the 9
    // characters "00.06.03." and the NUL.
    std::size_t textChars;  // characters of the version text expected before the NUL
};

class VersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, CutPaddedAndTerminated) {
    std::array<char, 64> buffer;
    buffer.fill('#');
    const auto [length, textChars] = GetParam();
    // The number matches the four fields of the text, one byte each: 0x20 is the 32 at the end. It
    // is the same for each length, 0 included.
    EXPECT_EQ(HXGetVersioniSCSI(buffer.data(), length), 0x00060320u);
    EXPECT_EQ(std::string(buffer.data(), textChars), std::string(kVersionText, textChars));
    // NULs from the end of the text up to the end of the buffer, nothing after.
    for (std::size_t i = textChars; i < length; ++i) EXPECT_EQ(buffer[i], '\0') << i;
    // The '#' fill reveals writes past the given length. With length 40 the text takes 0 to 29,
    // NULs take 30 to 39, and 40 to 63 must still be '#'. With length 0 all 64 stay.
    for (std::size_t i = length; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << i;
}

INSTANTIATE_TEST_SUITE_P(Lengths, VersionTest,
                         testing::Values(VersionCase{10, 9}, VersionCase{1, 0}, VersionCase{30, 29},
                                         VersionCase{31, 30}, VersionCase{40, 30}, VersionCase{0, 0}));

// The number comes back without a buffer, whether the length is 0 or not.
TEST(Version, NullBuffer) {
    EXPECT_EQ(HXGetVersioniSCSI(nullptr, 31), 0x00060320u);
    EXPECT_EQ(HXGetVersioniSCSI(nullptr, 0), HX_API_VERSION);
}

}  // namespace
