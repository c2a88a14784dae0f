// The VPD keyword routines on crafted buffers: keyword lookup, blank,
// checksum and end tag rules, descriptions, and the embedded package version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/vpd_format.h"
#include "vpd/vpd_bytes.h"

namespace hxm {
namespace {

using test::VpdBytes;
using test::VpdField;

// Looks a keyword up; the data as a string (out has room for 40 bytes and is
// cleared first, as the callers do).
struct Lookup {
    HX_UINT32 status;
    std::string data;
    HX_UINT32 position;
};
// The buffer has one zero byte more than the capacity passed on, since the lookup adds no
// terminator when the data fills the output. The odd start value of position shows whether a
// failed lookup resets it.
Lookup Find(const std::vector<std::uint8_t>& buffer, const char* keyword, std::size_t capacity = 40) {
    std::vector<char> out(capacity + 1, 0);
    HX_UINT32 position = 0xDEAD;
    const HX_UINT32 rc = GetVpdFieldFromBuf(buffer.data(), static_cast<HX_UINT32>(buffer.size()), keyword, out.data(),
                                            capacity, &position);
    return {rc, std::string(out.data()), position};
}

// Takes text up to the first zero byte. Callers split literals such as "SN\x05" "AB" because a hex
// escape would otherwise swallow the letters A and B as further digits.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct LookupCase {
    const char* name;
    std::vector<std::uint8_t> buffer;
    const char* keyword;
    HX_UINT32 status;
    const char* data;
};

class VpdLookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(VpdLookupTest, FindsWhatTheScanRuleSays) {
    const LookupCase& c = GetParam();
    const Lookup got = Find(c.buffer, c.keyword);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.data, c.data);
    // On failure the position must be reset to 0. On success its value is left to the position
    // test below.
    if (c.status != 0) {
        EXPECT_EQ(got.position, 0u);
    }
}

// The identifier takes bytes 0 to 9, the read-only section 10 to 38 including RV, and the
// read/write header 39 to 41. The second SN field starts at 42 with its data at 45, and the end
// tag is byte 49.
const VpdBytes kTwoSerials = VpdBytes()
                                 .Id("ADAPTER")
                                 .ReadOnly({{"PN", "PN-1"}, {"SN", "FIRST-SERIAL"}})
                                 .ReadWrite({{"SN", "LAST"}})
                                 .End();

// Most failing cases break one condition. In NoStartTag the closing 'x' is 0x78, the end tag byte,
// so only the start tag is missing. In MatchInsideData the scan meets "EC" in the PN data, takes
// the following 2 as a length and returns "QQ". In DataRunsPastEnd the length says five with two
// bytes left, while DataEndsExactly asks for the two that are there.
INSTANTIATE_TEST_SUITE_P(
    Cases, VpdLookupTest,
    testing::Values(
        // The scan runs through the whole buffer: the later field wins, and
        // nothing of the earlier, longer value is left behind.
        LookupCase{"DuplicateLastWins", kTwoSerials.bytes(), "SN", 0, "LAST"},
        LookupCase{"FirstOfTwoKeywords", kTwoSerials.bytes(), "PN", 0, "PN-1"},
        // Keyword bytes inside another field's data, followed by a small byte.
        LookupCase{"MatchInsideData", VpdBytes().Id("X").ReadOnly({{"PN", std::string("abEC\x02QQz", 8)}}).End().bytes(),
                   "EC", 0, "QQ"},
        // A length byte of 32 or more is never taken.
        LookupCase{"LengthTooLong", VpdBytes().Id("X").ReadOnly({{"SN", std::string(32, 'S')}}).End().bytes(), "SN",
                   HX_STATUS_DRIVER_UNKNOWN_ERROR, ""},
        LookupCase{"LengthJustBelow", VpdBytes().Id("X").ReadOnly({{"SN", std::string(31, 'S')}}).End().bytes(), "SN",
                   0, "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS"},
        LookupCase{"NoStartTag", Bytes("SN\x03" "ABCx"), "SN", HX_STATUS_DRIVER_UNKNOWN_ERROR, ""},
        LookupCase{"NoEndTag", VpdBytes().Id("X").ReadOnly({{"SN", "ABC"}}, false).bytes(), "SN",
                   HX_STATUS_DRIVER_UNKNOWN_ERROR, ""},
        LookupCase{"Absent", kTwoSerials.bytes(), "YA", HX_STATUS_DRIVER_UNKNOWN_ERROR, ""},
        // Fields that would run past the end of the buffer are not read.
        LookupCase{"KeywordEndsBuffer", VpdBytes().Id("X").End().Raw(Bytes("SN")).bytes(), "SN",
                   HX_STATUS_DRIVER_UNKNOWN_ERROR, ""},
        LookupCase{"LengthByteEndsBuffer", VpdBytes().Id("X").End().Raw(Bytes("SN\x05")).bytes(), "SN",
                   HX_STATUS_DRIVER_UNKNOWN_ERROR, ""},
        LookupCase{"DataRunsPastEnd", VpdBytes().Id("X").End().Raw(Bytes("SN\x05" "AB")).bytes(), "SN",
                   HX_STATUS_DRIVER_UNKNOWN_ERROR, ""},
        LookupCase{"DataEndsExactly", VpdBytes().Id("X").End().Raw(Bytes("SN\x02" "AB")).bytes(), "SN", 0, "AB"},
        // A truncated last occurrence leaves the earlier whole one standing.
        LookupCase{"TruncatedLaterOccurrence", VpdBytes().Id("X").ReadOnly({{"SN", "GOOD"}}).End().Raw(Bytes("SN\x09")).bytes(),
                   "SN", 0, "GOOD"}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(VpdLookup, PositionIsTheDataOffsetOfTheWinningField) {
    const std::vector<std::uint8_t>& b = kTwoSerials.bytes();
    const Lookup got = Find(b, "SN");
    ASSERT_EQ(got.status, 0u);
    // Keeps the comparison below inside the buffer. For this image the position is 45, where
    // "LAST" begins, and byte 44 holds its length, 4.
    ASSERT_LE(got.position + 4, b.size());
    EXPECT_EQ(std::memcmp(b.data() + got.position, "LAST", 4), 0);
    EXPECT_EQ(b[got.position - 1], 4);
}

TEST(VpdLookup, CopiesNoMoreThanTheOutputHolds) {
    const auto b = VpdBytes().Id("X").ReadOnly({{"SN", "0123456789"}}).End().bytes();
    char out[8];
    std::memset(out, '#', sizeof out);
    HX_UINT32 position = 0;
    // Cutting the value from ten bytes to four still counts as success, and no terminator is
    // added, so a caller has to provide the zero itself.
    ASSERT_EQ(GetVpdFieldFromBuf(b.data(), static_cast<HX_UINT32>(b.size()), "SN", out, 4, &position), 0u);
    EXPECT_EQ(std::string(out, 4), "0123");
    EXPECT_EQ(std::string(out + 4, 4), "####");
}

TEST(VpdLookup, NullArgumentsAreRefusedOrSkipped) {
    const std::vector<std::uint8_t>& b = kTwoSerials.bytes();
    HX_UINT32 position = 7;
    EXPECT_EQ(GetVpdFieldFromBuf(nullptr, 100, "SN", nullptr, 0, &position), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    // The position is reset even though the buffer was refused, so the earlier 7 does not survive.
    EXPECT_EQ(position, 0u);
    // Without an output or a position the call still reports whether the field exists.
    EXPECT_EQ(GetVpdFieldFromBuf(b.data(), static_cast<HX_UINT32>(b.size()), "SN", nullptr, 0, nullptr), 0u);
    EXPECT_EQ(GetVpdFieldFromBuf(b.data(), static_cast<HX_UINT32>(b.size()), nullptr, nullptr, 0, nullptr),
              HX_STATUS_DRIVER_UNKNOWN_ERROR);
}

struct BlankCase {
    const char* name;
    std::vector<std::uint8_t> buffer;
    bool blank;
};

class VpdBlankTest : public testing::TestWithParam<BlankCase> {};

// A first byte of 0xFF or 0x00 makes the buffer blank only if the rest repeats it. Sixteen bytes
// of 0x41 are uniform too but not blank, and an empty buffer counts as blank.
TEST_P(VpdBlankTest, FollowsTheFirstByteRule) {
    const BlankCase& c = GetParam();
    EXPECT_EQ(IsBlankVpd(c.buffer.data(), static_cast<HX_UINT32>(c.buffer.size())), c.blank);
}

// Works on its own copy and does not check the index, so it must lie inside the buffer.
std::vector<std::uint8_t> WithByte(std::vector<std::uint8_t> b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VpdBlankTest,
    testing::Values(BlankCase{"Empty", {}, true}, BlankCase{"AllFF", std::vector<std::uint8_t>(1024, 0xFF), true},
                    BlankCase{"AllZero", std::vector<std::uint8_t>(1024, 0x00), true},
                    BlankCase{"FFThenZero", WithByte(std::vector<std::uint8_t>(1024, 0xFF), 700, 0x00), false},
                    BlankCase{"ZeroThenOne", WithByte(std::vector<std::uint8_t>(1024, 0x00), 1023, 0x01), false},
                    BlankCase{"StartTag", WithByte(std::vector<std::uint8_t>(1024, 0xFF), 0, 0x82), false},
                    BlankCase{"OtherFirstByte", std::vector<std::uint8_t>(16, 0x41), false}),
    [](const testing::TestParamInfo<BlankCase>& info) { return std::string(info.param.name); });

struct ChecksumCase {
    const char* name;
    std::vector<std::uint8_t> buffer;
    HX_UINT32 status;
};

class VpdChecksumTest : public testing::TestWithParam<ChecksumCase> {};

TEST_P(VpdChecksumTest, ChecksTheSumThroughTheRvByte) {
    const ChecksumCase& c = GetParam();
    EXPECT_EQ(verifyVpdChecksum(c.buffer.data(), static_cast<HX_UINT32>(c.buffer.size())), c.status);
}

// The sum runs over bytes 0 to 28, the last being the checksum byte. The read/write section
// follows, with the data 'T' at 35 and the end tag at 36.
const VpdBytes kSound = VpdBytes().Id("ADAPTER").ReadOnly({{"PN", "PN-1"}, {"SN", "S1"}}).ReadWrite({{"YA", "T"}}).End();

// Flipping the lowest bit changes the byte by exactly one, so a sum that was zero modulo 256
// cannot stay zero.
std::vector<std::uint8_t> Corrupted(std::vector<std::uint8_t> b, std::size_t at) {
    b[at] ^= 0x01;
    return b;
}

// A bad checksum is reported only where RV and the end tag are both present; otherwise the VPD is
// corrupted, even if the sum is right as in NoEndTag. ChangeAfterChecksum alters byte 35 of 37,
// beyond the sum, and ChangeBeforeChecksum a letter of the identifier. In RvLengthAtEnd the buffer
// is 8 bytes long and the checksum would be byte 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, VpdChecksumTest,
    testing::Values(
        ChecksumCase{"Sound", kSound.bytes(), 0}, ChecksumCase{"SoundPadded", kSound.Padded(1024, 0xFF), 0},
        // Bytes after the checksum byte do not count.
        ChecksumCase{"ChangeAfterChecksum", Corrupted(kSound.bytes(), kSound.bytes().size() - 2), 0},
        ChecksumCase{"ChangeBeforeChecksum", Corrupted(kSound.bytes(), 5), HX_STATUS_VPD_BAD_CHECKSUM},
        ChecksumCase{"NoRv", VpdBytes().Id("A").ReadOnly({{"PN", "1"}}, false).End().bytes(), HX_STATUS_VPD_CORRUPTED},
        ChecksumCase{"NoEndTag", VpdBytes().Id("A").ReadOnly({{"PN", "1"}}).bytes(), HX_STATUS_VPD_CORRUPTED},
        // "RV" so near the end that its checksum byte lies outside.
        ChecksumCase{"RvAtEnd", VpdBytes().Id("A").End().Raw({'R', 'V'}).bytes(), HX_STATUS_VPD_CORRUPTED},
        ChecksumCase{"RvLengthAtEnd", VpdBytes().Id("A").End().Raw({'R', 'V', 1}).bytes(), HX_STATUS_VPD_CORRUPTED},
        ChecksumCase{"Empty", {}, HX_STATUS_VPD_CORRUPTED}),
    [](const testing::TestParamInfo<ChecksumCase>& info) { return std::string(info.param.name); });

TEST(VpdEndTag, ReportsTheLastEndTagByte) {
    std::vector<std::uint8_t> b(64, 0);
    b[10] = 0x78;
    b[40] = 0x78;
    HX_UINT32 position = 99;
    EXPECT_EQ(VerifyVpdEndTag(static_cast<HX_UINT32>(b.size()), &position, b.data()), 0u);
    EXPECT_EQ(position, 40u);
    // Puts a tag on the very last byte, so a scan that stops one short would still answer 40.
    b[63] = 0x78;
    EXPECT_EQ(VerifyVpdEndTag(static_cast<HX_UINT32>(b.size()), &position, b.data()), 0u);
    EXPECT_EQ(position, 63u);
}

TEST(VpdEndTag, NoneOrNullIsCorrupted) {
    std::vector<std::uint8_t> b(64, 0xFF);
    HX_UINT32 position = 99;
    EXPECT_EQ(VerifyVpdEndTag(static_cast<HX_UINT32>(b.size()), &position, b.data()), HX_STATUS_VPD_CORRUPTED);
    // A failed search gives position 0, which is also a valid offset, so callers have to go by the
    // status.
    EXPECT_EQ(position, 0u);
    position = 99;
    EXPECT_EQ(VerifyVpdEndTag(64, &position, nullptr), HX_STATUS_VPD_CORRUPTED);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(VerifyVpdEndTag(64, nullptr, b.data()), HX_STATUS_VPD_CORRUPTED);
    EXPECT_EQ(VerifyVpdEndTag(0, &position, b.data()), HX_STATUS_VPD_CORRUPTED);
}

// "PNX" is described as PN and "FFV" through its first two characters, while the single letter "P"
// matches nothing. VA stays unknown here although such a field can carry the package version.
TEST(VpdTagDescription, ComparesTheFirstTwoCharactersInTableOrder) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"PN", "Part Number"},
        {"00", "Description"},
        {"SN", "Serial Number"},
        {"RV", "Checksum & Reserved"},
        {"V1", "EFI Driver Version"},
        {"RM", "Flash Image Version"},
        {"FFV", "Flash Image Version"},
        {"V9", "Flash Image Version"},
        {"FC", "FC Code"},
        {"PNX", "Part Number"},
        {"VA", "UNKNOWN"},
        {"P", "UNKNOWN"},
        {"", "UNKNOWN"},
    };
    for (const auto& [keyword, text] : cases) EXPECT_STREQ(GetVpdTagDescription(keyword), text) << keyword;
    // Null is tested apart from the list because the loop prints the keyword on failure, and a
    // null character pointer must not be streamed.
    EXPECT_STREQ(GetVpdTagDescription(nullptr), "UNKNOWN");
}

struct EmbeddedCase {
    const char* name;
    std::vector<VpdField> readOnly;
    std::vector<VpdField> readWrite;
    HX_UINT32 status;
    // A std::string and not a character pointer, since the expected digits may contain zero bytes.
    std::string digits;
};

class VpdEmbeddedVersionTest : public testing::TestWithParam<EmbeddedCase> {};

TEST_P(VpdEmbeddedVersionTest, SearchesTheVendorKeywordsInOrder) {
    const EmbeddedCase& c = GetParam();
    const auto b = VpdBytes().Id("X").ReadOnly(c.readOnly).ReadWrite(c.readWrite).End().Padded(1024);
    char out[6];
    // The output is six characters without a terminator. The dashes show that a failed search
    // leaves it untouched.
    std::memcpy(out, "------", 6);
    EXPECT_EQ(FindEmbeddedFlashPackageVersion(b.data(), static_cast<HX_UINT32>(b.size()), out), c.status);
    EXPECT_EQ(std::string(out, 6), c.digits);
}

// From "FFV04.01.23" the digit pairs after the prefix are taken without the dots, giving "040123".
// For "FFV04" only the first pair exists and four zero bytes follow; the expected string needs its
// length of 6 spelled out, or it would end at the first of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, VpdEmbeddedVersionTest,
    testing::Values(
        EmbeddedCase{"InVA", {{"VA", "FFV04.01.23"}}, {}, 0, "040123"},
        EmbeddedCase{"InReadWrite", {}, {{"VZ", "FFV10.20.30"}}, 0, "102030"},
        // VV comes first in the search, whatever the order in the VPD.
        EmbeddedCase{"VVBeforeVA", {{"VA", "FFV01.01.01"}, {"VV", "FFV02.02.02"}}, {}, 0, "020202"},
        // A vendor field without the prefix does not stop the search.
        EmbeddedCase{"SkipsOtherVendorData", {{"VA", "hello"}, {"VB", "FFV07.08.09"}}, {}, 0, "070809"},
        // V1 and VW are not vendor keywords of the search.
        EmbeddedCase{"V1NotSearched", {{"V1", "FFV04.01.23"}}, {}, HX_STATUS_DRIVER_UNKNOWN_ERROR, "------"},
        EmbeddedCase{"VWNotSearched", {{"VW", "FFV04.01.23"}}, {}, HX_STATUS_DRIVER_UNKNOWN_ERROR, "------"},
        // A short text gives what it holds, zero-filled.
        EmbeddedCase{"ShortText", {{"VC", "FFV04"}}, {}, 0, std::string("04\0\0\0\0", 6)}),
    [](const testing::TestParamInfo<EmbeddedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hxm
