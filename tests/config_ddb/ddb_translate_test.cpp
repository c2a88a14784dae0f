// FW_DDB <-> DDB_ENTRY field by field, against the firmware's field list.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "config/ddb_translate.h"
#include "ground/le.h"

namespace hxm {
namespace {

// Translates entries in both directions and compares raw bytes at fixed offsets, which pins the
// layout of both records. The rows of kCases run through FieldTest, once with the IPv6 option off
// and once with it on; the later tests cover addresses, the name, reversed bytes, the skip flag
// and bytes that must stay untouched. Copy and Full fields are compared byte for byte, a Variant
// field has a second API place used for IPv6, and a Widen field grows from 16 to 32 bits inward
// and is not written back.
enum class Kind { Copy, Variant, Full, Widen };

// The firmware entry's fields and where the API record carries them.
struct FieldCase {
    std::uint16_t fw;
    std::uint16_t width;
    // Also the place a Variant field uses when the entry's IPv6 option is off.
    std::uint16_t api;    // IPv4 place
    std::uint16_t apiV6;  // IPv6 place (Variant only)
    Kind kind;
};

// clang-format off
const FieldCase kCases[] = {
    {0x002, 2, 0x04E, 0, Kind::Copy},   {0x004, 2, 0x002, 0, Kind::Copy},  {0x006, 1, 0x055, 0, Kind::Copy},
    {0x007, 1, 0x056, 0, Kind::Copy},   {0x008, 2, 0x057, 0, Kind::Copy},  {0x00A, 2, 0x059, 0x05B, Kind::Variant},
    {0x00C, 2, 0x05D, 0x05F, Kind::Variant}, {0x00E, 2, 0x061, 0, Kind::Copy}, {0x014, 2, 0x1F2, 0, Kind::Copy},
    {0x016, 2, 0x063, 0, Kind::Copy},   {0x018, 2, 0x065, 0, Kind::Copy},  {0x01A, 2, 0x067, 0, Kind::Copy},
    {0x01C, 2, 0x069, 0, Kind::Copy},   {0x01E, 2, 0x06B, 0, Kind::Copy},  {0x026, 2, 0x004, 0, Kind::Copy},
    {0x028, 2, 0x06D, 0x06F, Kind::Variant}, {0x02A, 2, 0x071, 0, Kind::Copy}, {0x02C, 2, 0x073, 0, Kind::Copy},
    {0x02E, 2, 0x1E6, 0, Kind::Widen},  {0x040, 32, 0x1B2, 0, Kind::Full}, {0x060, 32, 0x075, 0, Kind::Full},
    {0x080, 2, 0x1F6, 0, Kind::Copy},   {0x084, 2, 0x1F8, 0, Kind::Copy},  {0x086, 1, 0x095, 0x097, Kind::Variant},
    {0x087, 3, 0x09A, 0, Kind::Copy},   {0x1C0, 2, 0x1EE, 0, Kind::Copy},  {0x1C2, 2, 0x1F0, 0, Kind::Copy},
    {0x1C4, 2, 0x1F4, 0, Kind::Copy},   {0x1C6, 1, 0x050, 0x052, Kind::Variant},
    {0x1C7, 1, 0x051, 0x053, Kind::Variant},
};
// clang-format on

using FwEntry = std::array<std::uint8_t, kFwDdbRamSize>;

// Byte i becomes seed + 7 * i + 1 modulo 256, so seed 3 gives 4, 11, 18. As 7 is odd, 256 bytes in
// a row all differ, and a shifted or swapped copy shows.
void Pattern(std::uint8_t* p, std::size_t n, std::uint8_t seed) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(seed + 7 * i + 1);
}

class FieldTest : public ::testing::TestWithParam<std::tuple<FieldCase, bool>> {};

TEST_P(FieldTest, MovesBothWaysToItsPlace) {
    const auto [c, ipv6] = GetParam();
    const std::size_t place = c.kind == Kind::Variant && ipv6 ? c.apiV6 : c.api;
    // Zero means there is no second place to check. For the row at 0x028 with IPv6 off, place is
    // 0x06D and other is 0x06F; with IPv6 on they change places.
    const std::size_t other = c.kind == Kind::Variant ? (ipv6 ? c.api : c.apiV6) : 0;

    FwEntry fw{};
    // The translation picks the variant place by this option bit, so it has to be set before the
    // call. The rows start at 0x002, so the pattern does not overwrite it.
    StoreLe16(fw.data(), kFwOptions, ipv6 ? DDB_IPV6 : 0);
    Pattern(fw.data() + c.fw, c.width, static_cast<std::uint8_t>(c.fw));
    DDB_ENTRY api{};
    DdbFirmwareToApi(true, fw.data(), &api, false);
    const std::uint8_t* a = Bytes(&api);
    if (c.kind == Kind::Widen) {
        EXPECT_EQ(LoadLe32(a, place), LoadLe16(fw.data(), c.fw));
    } else {
        EXPECT_EQ(0, std::memcmp(a + place, fw.data() + c.fw, c.width)) << std::hex << "fw 0x" << c.fw;
    }
    if (other != 0) {
        EXPECT_EQ(a[other], 0) << "the other variant place stays untouched";
    }

    FwEntry back{};
    // The way back reads the record filled above. A Variant row thus also needs the option word to
    // have been carried inward, since nothing else says which place to read.
    DdbApiToFirmware(true, &api, back.data(), false);
    if (c.kind == Kind::Widen) {
        // The buffer began as zeros, so 0 means the field was not written.
        EXPECT_EQ(LoadLe16(back.data(), c.fw), 0) << "reported by the firmware only";
    } else {
        EXPECT_EQ(0, std::memcmp(back.data() + c.fw, fw.data() + c.fw, c.width)) << std::hex << "fw 0x" << c.fw;
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldTest, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()));

TEST(DdbTranslate, VariantPlacesNeedAnIpv6CapableAdapter) {
    FwEntry fw{};
    StoreLe16(fw.data(), kFwOptions, DDB_IPV6);
    StoreLe16(fw.data(), 0x028, 3260);
    DDB_ENTRY api{};
    // With false for the adapter's IPv6 ability the option bit in the entry is ignored, and 3260
    // lands in the IPv4 place.
    DdbFirmwareToApi(false, fw.data(), &api, false);
    EXPECT_EQ(LoadLe16(&api, DDB_PS_TARGET_PORT), 3260);
    EXPECT_EQ(LoadLe16(&api, DDB_PS_TARGET_PORT_V6), 0);
}

TEST(DdbTranslate, Ipv4AddressCarriesFourBytesAndClearsTheRestOnTheWayOut) {
    FwEntry fw{};
    Pattern(fw.data() + kFwTargetAddr, 16, 0x40);
    DDB_ENTRY api{};
    DdbFirmwareToApi(true, fw.data(), &api, false);
    EXPECT_EQ(+api.TargetAddr.Type, 0);
    // Inward all 16 bytes are copied even for IPv4; only the way out cuts the address to four.
    EXPECT_EQ(0, std::memcmp(api.TargetAddr.IPAddress, fw.data() + kFwTargetAddr, 16));

    FwEntry back{};
    // The 0xAA fill makes the clearing visible. In a zeroed buffer bytes 4 to 15 would pass even
    // if nothing wrote them.
    std::memset(back.data(), 0xAA, back.size());
    DdbApiToFirmware(true, &api, back.data(), false);
    EXPECT_EQ(0, std::memcmp(back.data() + kFwTargetAddr, fw.data() + kFwTargetAddr, 4));
    for (std::size_t i = 4; i < 16; ++i) EXPECT_EQ(back[kFwTargetAddr + i], 0) << i;
}

TEST(DdbTranslate, Ipv6AddressesCarrySixteenBytesAndType1) {
    FwEntry fw{};
    StoreLe16(fw.data(), kFwOptions, DDB_IPV6);
    Pattern(fw.data() + kFwTargetAddr, 16, 0x20);
    Pattern(fw.data() + 0x1A0, 16, 0x60);
    DDB_ENTRY api{};
    DdbFirmwareToApi(true, fw.data(), &api, false);
    // The type follows the option bit, not the address bytes: a similar pattern without the bit
    // gives type 0 in the IPv4 test.
    EXPECT_EQ(+api.TargetAddr.Type, 1);
    EXPECT_EQ(+api.Ddb1A0.Type, 1);
    EXPECT_EQ(0, std::memcmp(api.Ddb1A0.IPAddress, fw.data() + 0x1A0, 16));

    FwEntry back{};
    DdbApiToFirmware(true, &api, back.data(), false);
    EXPECT_EQ(0, std::memcmp(back.data() + kFwTargetAddr, fw.data() + kFwTargetAddr, 16));
    EXPECT_EQ(0, std::memcmp(back.data() + 0x1A0, fw.data() + 0x1A0, 16));
}

TEST(DdbTranslate, NameIsTerminatedAfter224BytesOnTheWayIn) {
    FwEntry fw{};
    // The name fills its whole firmware field and leaves no room for a terminator.
    std::memset(fw.data() + kFwTargetName, 'n', kFwTargetNameSize);
    DDB_ENTRY api{};
    // With 'x' everywhere beforehand, the zero at index 224 can only come from the translation.
    std::memset(api.TargetName, 'x', sizeof api.TargetName);
    DdbFirmwareToApi(true, fw.data(), &api, false);
    EXPECT_EQ(api.TargetName[223], 'n');
    EXPECT_EQ(api.TargetName[224], 0);
}

TEST(DdbTranslate, Ddb020IsReversed) {
    FwEntry fw{};
    const std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(fw.data() + 0x020, bytes, 6);
    DDB_ENTRY api{};
    DdbFirmwareToApi(true, fw.data(), &api, false);
    const std::uint8_t want[6] = {6, 5, 4, 3, 2, 1};
    EXPECT_EQ(0, std::memcmp(api.Ddb020, want, 6));
    // The way out reverses again, so a round trip restores the firmware's order.
    FwEntry back{};
    DdbApiToFirmware(true, &api, back.data(), false);
    EXPECT_EQ(0, std::memcmp(back.data() + 0x020, bytes, 6));
}

TEST(DdbTranslate, SkipFlagKeepsTheDestinationsAddressNameAndBlocks) {
    FwEntry fw{};
    Pattern(fw.data(), fw.size(), 3);
    // Clears the option bits the pattern happened to set, so the entry is plain IPv4.
    StoreLe16(fw.data(), kFwOptions, 0);
    DDB_ENTRY api{};
    DDB_ENTRY before = api;
    // The name is recognisable and the other kept fields are zero, while the firmware entry is
    // full of pattern bytes. A field copied despite the skip flag would differ.
    std::memset(before.TargetName, 'k', 10);
    api = before;
    DdbFirmwareToApi(true, fw.data(), &api, true);
    EXPECT_EQ(0, std::memcmp(&api.TargetAddr, &before.TargetAddr, sizeof api.TargetAddr));
    EXPECT_EQ(0, std::memcmp(api.TargetName, before.TargetName, sizeof api.TargetName));
    EXPECT_EQ(0, std::memcmp(api.Ddb040, before.Ddb040, 32));
    EXPECT_EQ(0, std::memcmp(Bytes(&api) + DDB_PS_DDB060, Bytes(&before) + DDB_PS_DDB060, 32));
    EXPECT_EQ(0, std::memcmp(api.Ddb020, before.Ddb020, 6));
    EXPECT_EQ(+api.FlashDDBIndex, LoadLe16(fw.data(), 0x1C0)) << "the other fields still move";
}

TEST(DdbTranslate, BytesNotCarriedAreLeftAlone) {
    FwEntry fw{};
    Pattern(fw.data(), fw.size(), 9);
    DDB_ENTRY api{};
    std::memset(&api, 0xEE, sizeof api);
    DdbFirmwareToApi(true, fw.data(), &api, false);
    const std::uint8_t* a = Bytes(&api);
    for (std::size_t i = 0x00C; i <= 0x04A; ++i) EXPECT_EQ(a[i], 0xEE) << std::hex << i;
    // These are the single gaps between carried fields. For example 0x096 lies between the two
    // places 0x095 and 0x097, and 0x09D follows the three bytes at 0x09A.
    for (std::size_t i : {0x04Bu, 0x054u, 0x096u, 0x098u, 0x099u, 0x09Du}) EXPECT_EQ(a[i], 0xEE) << std::hex << i;
    for (std::size_t i = 0x1D2; i <= 0x1DD; ++i) EXPECT_EQ(a[i], 0xEE) << std::hex << i;
    // TID and State are not taken from the firmware entry, so a caller must fill them from
    // elsewhere.
    EXPECT_EQ(+api.TID, 0xEEEEEEEEu);
    EXPECT_EQ(+api.State, 0xEEEEEEEEu);
}

// A CHAP index is the adapter's own: never rewritten to another entry's.
TEST(DdbTranslate, ChapIndexMovesUnchanged) {
    // The values lie on both sides of 128, so folding the index would show: 200 has to stay 200
    // and not become 72.
    for (std::uint16_t index : {0, 127, 128, 200, 511}) {
        FwEntry fw{};
        StoreLe16(fw.data(), kFwChapIndex, index);
        DDB_ENTRY api{};
        DdbFirmwareToApi(true, fw.data(), &api, false);
        EXPECT_EQ(+api.CHAPIndex, index);
        FwEntry back{};
        DdbApiToFirmware(true, &api, back.data(), false);
        EXPECT_EQ(LoadLe16(back.data(), kFwChapIndex), index);
    }
}

TEST(DdbTranslate, CopyCarriedFieldsMatchesATranslation) {
    FwEntry fw{};
    Pattern(fw.data(), fw.size(), 5);
    StoreLe16(fw.data(), kFwOptions, DDB_IPV6);
    DDB_ENTRY src{};
    DdbFirmwareToApi(true, fw.data(), &src, false);
    // Both are nonzero in the source and zero in the wanted record, so the comparison of the whole
    // record fails if the copy takes them along.
    src.TID = 77;
    src.State = 4;
    DDB_ENTRY dst{};
    CopyCarriedDdbFields(true, &src, &dst, false);
    DDB_ENTRY want{};
    DdbFirmwareToApi(true, fw.data(), &want, false);
    EXPECT_EQ(0, std::memcmp(&dst, &want, sizeof dst));
}

TEST(DdbTranslate, FailureFlagsMapToStatuses) {
    // Indexed by the three flag bits together. A combination has its own status and is not built
    // from the single ones: 1 gives 0x20000083, 2 gives 0x20000086, and 3 gives 0x20000082.
    const HX_UINT32 want[8] = {0,          0x20000083, 0x20000086, 0x20000082,
                               0x20000084, 0x20000080, 0x20000085, 0x20000081};
    // The cast prints the flags as a number, where a byte type would print as a character.
    for (HX_UINT8 flags = 0; flags < 8; ++flags) EXPECT_EQ(DdbFailureStatus(flags), want[flags]) << int(flags);
}

TEST(DdbTranslate, NoFlashCopyValues) {
    for (HX_UINT16 v : {0xFFFF, 0xFFFE, 0xFFEE, 0xFFFD, 0xDDDB}) EXPECT_TRUE(IsNoFlashIndex(v)) << v;
    // 0xFFFC is an ordinary index although 0xFFFD is not, and 0xDDDB stands apart, so a simple
    // lower limit could not replace the list of values.
    for (HX_UINT16 v : {0, 5, 511, 0xFFFC}) EXPECT_FALSE(IsNoFlashIndex(v)) << v;
}

}  // namespace
}  // namespace hxm
