// The flash a Gen2 or Gen3 board leaves the factory with: its layout table
// parses and describes regions inside the flash, every region the library
// looks for is there, the board configuration and VPD are well formed, and
// broken boards carry exactly the flaw asked for.
#include <set>

#include "sim/firmware/ddb_table.h"
#include "sim/image/board_config.h"
#include "sim/image/flash_image.h"
#include "sim/image/flash_components.h"
#include "sim/image/region_contents.h"
#include "simfw/simfw_support.h"

namespace hxsim::fw::test {
namespace {

// The region codes the library's slot lists name, per family.
const std::set<std::uint8_t> kGen2Codes = {0x65, 0x6E, 0x69, 0x6A, 0x63, 0x6F, 0x74, 0x75, 0x07, 0x4F, 0x2E, 0x83,
                                           0x82, 0x76, 0x14, 0x16, 0x15, 0x17, 0x29, 0x2A, 0x81, 0x26, 0x77, 0x2B,
                                           0x70, 0x71, 0x91, 0x72, 0x8E, 0x73, 0x93, 0x85, 0xA7, 0xA8, 0x1A, 0x1B,
                                           0x1C, 0x80, 0x18, 0x51, 0x52, 0x53, 0x58, 0x84, 0x97, 0x98};
// Differs from the Gen2 set by four codes: 0x74 is absent, while 0xA2, 0xA4 and 0x01 are added.
// Whole sets are compared, so the order here is free but a missing or extra code fails.
const std::set<std::uint8_t> kGen3Codes = {0x65, 0x6E, 0x69, 0x6A, 0x63, 0x6F, 0x97, 0x75, 0x2E, 0x4F, 0xA2, 0x83,
                                           0x82, 0x76, 0x15, 0x17, 0x29, 0x2A, 0x81, 0x26, 0x77, 0x2B, 0x70, 0x71,
                                           0x91, 0x72, 0x8E, 0x73, 0x93, 0x85, 0xA7, 0xA8, 0x1A, 0x1B, 0x1C, 0x80,
                                           0x18, 0x51, 0x52, 0x53, 0x58, 0x84, 0x98, 0x07, 0xA4, 0x01, 0x14, 0x16};

// The decoder sees at most 0x1000 bytes from the table's address, and the flash must reach that
// far because subspan does not check. The result is empty when the decoder refuses the bytes, so
// callers assert it before use.
std::optional<image::LayoutTable> TableOf(const Adapter& adapter) {
    const auto& flash = adapter.flash().bytes();
    return image::DecodeLayoutTable(std::span(flash).subspan(image::kLayoutTableAddress, 0x1000));
}

// Returns a copy, so a caller may resize it without touching the flash. The entry's start and size
// must lie inside the flash, as the iterators are not checked.
std::vector<std::uint8_t> RegionOf(const Adapter& adapter, const image::LayoutEntry& e) {
    const auto& flash = adapter.flash().bytes();
    return {flash.begin() + e.start, flash.begin() + e.start + e.size};
}

// The parameter is a model name. Each test builds its own adapter from it and decodes the layout
// table again, so the tests do not depend on the order they run in.
class FactoryFlash : public testing::TestWithParam<const char*> {};

TEST_P(FactoryFlash, LayoutTableDescribesEveryRegionInsideTheFlash) {
    auto adapter = MakeAdapterFor(GetParam(), {});
    const auto table = TableOf(*adapter);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->version, 1);
    auto expected = adapter->config().board.deviceId == image::kDeviceGen2 ? kGen2Codes : kGen3Codes;
    // The 0x6E42 family also holds its minidump template and reset sequence.
    if (adapter->config().board.deviceId == image::kDeviceGen3Osprey) {
        expected.insert(image::region::kMinidumpTemplate);
        expected.insert(image::region::kResetSequence);
    }
    std::set<std::uint8_t> codes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    for (const auto& e : table->entries) {
        SCOPED_TRACE(testing::Message() << "region 0x" << std::hex << unsigned(e.code));
        // insert reports false for a code already present. Without this check a duplicate region
        // would vanish in the set and the comparison below would still pass.
        EXPECT_TRUE(codes.insert(e.code).second);
        EXPECT_GT(e.size, 0u);
        // The end address is inclusive: a region at 0x1000 of size 0x200 ends at 0x11FF.
        EXPECT_EQ(e.end, e.start + e.size - 1);
        EXPECT_NE(e.start, 0u);  // a cache whose slot 0 starts at 0 reads as not loaded
        EXPECT_LE(static_cast<std::uint64_t>(e.start) + e.size, adapter->flash().size());
        // No region may overlap the 0x1000 bytes kept for the table itself. One that ends on the
        // byte before the table, or starts right after those bytes, is accepted.
        EXPECT_FALSE(e.start < image::kLayoutTableAddress + 0x1000 && e.end >= image::kLayoutTableAddress);
        spans.emplace_back(e.start, e.end);
    }
    EXPECT_EQ(codes, expected);
    // Once the spans are sorted by start, comparing neighbours is enough to rule out any overlap.
    // The comparison is strict because the ends are inclusive; gaps between regions are allowed.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_GT(spans[i].first, spans[i - 1].second);
    // The header's checksum word brings the table's 32-bit words to zero.
    const auto bytes = image::EncodeLayoutTable(*table);
    // Unsigned addition wraps, so zero means zero modulo 2^32: the words 0x00000001 and 0xFFFFFFFF
    // cancel out. The loop relies on an encoded length that is a multiple of four.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 4) sum += hxm::LoadLe32(bytes.data(), i);
    EXPECT_EQ(sum, 0u);
}

// The target-entry region holds the flash entries of both ports of a board,
// each port's table after the other's, whatever the family's flash size.
TEST_P(FactoryFlash, TargetEntryRegionHoldsBothPortsOfTheBoard) {
    auto adapter = MakeAdapterFor(GetParam(), {});
    const auto table = TableOf(*adapter);
    ASSERT_TRUE(table);
    const auto* e = image::FindRegion(*table, 0x6A);
    ASSERT_NE(e, nullptr);
    const ModelInfo* model = FindModel(GetParam());
    ASSERT_NE(model, nullptr);
    // The size of one port's table. The entry count is widened to 64 bits before the
    // multiplication, so neither the product nor its double below is cut to 32 bits.
    const std::uint64_t portTable = std::uint64_t{DdbLimitsOf(model->modelCode).flashEntries} * ddb::kFlashEntrySize;
    EXPECT_GE(e->size, 2 * portTable);
}

TEST_P(FactoryFlash, VpdRegionHoldsAWellFormedVpd) {
    auto adapter = MakeAdapterFor(GetParam(), {});
    const auto table = TableOf(*adapter);
    ASSERT_TRUE(table);
    const auto* e = image::FindRegion(*table, image::region::kVpd);
    ASSERT_NE(e, nullptr);
    const auto region = RegionOf(*adapter, *e);
    // The VPD is taken as the first 1024 bytes of the region, so the region must be at least that
    // long.
    const std::vector<std::uint8_t> vpd(region.begin(), region.begin() + 1024);
    // The byte rules readers apply: an end tag somewhere, and the bytes up to
    // the checksum byte after the first "RV" sum to zero.
    ASSERT_NE(std::find(vpd.begin(), vpd.end(), 0x78), vpd.end());
    const auto rv = std::search(vpd.begin(), vpd.end(), std::begin("RV"), std::begin("RV") + 2);
    ASSERT_NE(rv, vpd.end());
    std::uint8_t sum = 0;
    // The keyword takes two bytes and its length one, so the checksum byte is at rv + 3 and the
    // loop includes it. With "RV" at offset 100, bytes 0 to 103 are summed, modulo 256.
    for (auto it = vpd.begin(); it <= rv + 3; ++it) sum = static_cast<std::uint8_t>(sum + *it);
    EXPECT_EQ(sum, 0);
    const auto parsed = image::ParseVpd(vpd);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->endTag);
    EXPECT_TRUE(parsed->checksumOk);
    // 0x82 is the PCI tag of the identifier string, which comes first in a VPD. The word at offset
    // 1, checked at the end of this test, is that string's length.
    EXPECT_EQ(vpd[0], 0x82);
    EXPECT_EQ(image::VpdValue(*parsed, "SN"), adapter->config().board.serialNumber);
    // The stored text carries a prefix the configuration lacks: a package version 1.2.3 would read
    // FFV1.2.3.
    EXPECT_EQ(image::VpdValue(*parsed, "VA"), "FFV" + adapter->config().board.flashPackageVersion);
    for (const char* keyword : {"PN", "EC", "MN", "RV", "RW"}) EXPECT_TRUE(image::VpdValue(*parsed, keyword));
    EXPECT_LT(hxm::LoadLe16(vpd.data(), 1), 1015);
}

TEST_P(FactoryFlash, BoardConfigurationCarriesTheOemModel) {
    auto adapter = MakeAdapterFor(GetParam(), {});
    const auto table = TableOf(*adapter);
    ASSERT_TRUE(table);
    const auto* e = image::FindRegion(*table, image::region::kBoardConfig);
    ASSERT_NE(e, nullptr);
    const auto family = image::FamilyForDevice(adapter->config().board.deviceId);
    ASSERT_TRUE(family);
    auto region = RegionOf(*adapter, *e);
    // The region may be longer than the record. Cutting the copy to the record size keeps bytes
    // after it out of the checksum below.
    region.resize(family->boardConfigRecordSize);
    EXPECT_EQ(image::BoardConfigOemModel(*family, region), adapter->config().board.oemModel);
    // The model's first four characters are also read at a fixed offset, so this check does not
    // lean on the library's own idea of where the field is.
    const std::size_t at = family->deviceId == image::kDeviceGen2 ? 392 : 6168;
    EXPECT_EQ(Text(region, at, 4), adapter->config().board.oemModel.substr(0, 4));
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 <= region.size(); i += 4) sum += hxm::LoadLe32(region.data(), i);
    EXPECT_EQ(sum, 0u);
}

TEST_P(FactoryFlash, CodeRegionsCarryTheirHeaders) {
    auto adapter = MakeAdapterFor(GetParam(), {});
    const auto table = TableOf(*adapter);
    ASSERT_TRUE(table);
    const auto& fw = adapter->config().board.firmware;
    const auto* e = image::FindRegion(*table, image::region::kFirmware);
    ASSERT_NE(e, nullptr);
    const auto firmware = RegionOf(*adapter, *e);
    EXPECT_EQ(hxm::LoadLe32(firmware.data(), 0), image::kSignatureFirmware);
    // The version is packed into one word, major in the low byte, minor in the next and subminor
    // in the upper half: 5.4.12 gives 0x000C0405.
    const std::uint32_t word = hxm::LoadLe32(firmware.data(), 4);
    EXPECT_EQ(word & 0xFF, fw.major);
    EXPECT_EQ((word >> 8) & 0xFF, fw.minor);
    EXPECT_EQ(word >> 16, fw.subminor);
    std::uint32_t sum = 0;
    // The word at offset 12 is the number of bytes the checksum covers, so anything in the region
    // after them is not summed.
    for (std::size_t i = 0; i < hxm::LoadLe32(firmware.data(), 12); i += 4) sum += hxm::LoadLe32(firmware.data(), i);
    EXPECT_EQ(sum, 0u) << "the firmware's covered words sum to zero";
    for (std::uint8_t code : {image::region::kCrbInit, image::region::kBootLoader, image::region::kPegTune}) {
        SCOPED_TRACE(testing::Message() << "region 0x" << std::hex << unsigned(code));
        const auto region = RegionOf(*adapter, *image::FindRegion(*table, code));
        const auto version = image::TrailerComponentVersion(region, image::TrailerSignature(code));
        ASSERT_TRUE(version);
        EXPECT_EQ(version->major, fw.major);
        EXPECT_EQ(version->minor, fw.minor);
    }
    e = image::FindRegion(*table, image::region::kIscsiBootCode);
    ASSERT_NE(e, nullptr);
    const auto boot = RegionOf(*adapter, *e);
    // Byte 2 of an expansion ROM counts units of 512 bytes: 0x40 would mean 32768. A zero must
    // stop the test, or the loop below would read the first image three times.
    const std::size_t imageSize = boot[2] * 512u;
    ASSERT_GT(imageSize, 0u);
    std::size_t at = 0;
    // The three images lie back to back and share the first one's size. at is declared outside the
    // loop because it must end up just past the third image, where the locator is read.
    for (int image = 0; image < 3; ++image, at += imageSize) {
        EXPECT_EQ(boot[at], 0x55);
        EXPECT_EQ(boot[at + 1], 0xAA);
        // The pointer at 0x18 counts from the start of its own image, not of the region, so at is
        // added.
        const std::size_t pcir = at + hxm::LoadLe16(boot.data(), at + 0x18);
        EXPECT_EQ(Text(boot, pcir, 4), "PCIR");
        EXPECT_EQ(hxm::LoadLe16(boot.data(), pcir + 4), 0x1F3D) << "the maker's vendor ID";
        EXPECT_EQ(hxm::LoadLe16(boot.data(), pcir + 6),
                  image::BootChainDevice(adapter->config().board.deviceId, image::region::kIscsiBootCode));
        // Bit 7 of the indicator byte marks the last image of a ROM. It must be clear on the first
        // two, or a reader would stop before reaching the others.
        EXPECT_EQ((boot[pcir + 0x15] & 0x80) != 0, image == 2) << "only the last image is marked";
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < imageSize; ++i) sum = static_cast<std::uint8_t>(sum + boot[at + i]);
        EXPECT_EQ(sum, 0);
    }
    EXPECT_TRUE(image::BootSettings(boot)) << "the x86 image carries the boot settings block";
    EXPECT_EQ(Text(boot, at, 4), "VFLT");
    // The locator is 16 bytes long, and its eight 16-bit words sum to zero modulo 65536.
    std::uint16_t locatorSum = 0;
    for (std::size_t i = 0; i < 16; i += 2)
        locatorSum = static_cast<std::uint16_t>(locatorSum + hxm::LoadLe16(boot.data(), at + i));
    EXPECT_EQ(locatorSum, 0);
}

// The tests above treat a device ID other than Gen2's as Gen3, both for the expected codes and for
// the OEM model's offset. A board of another generation added here needs both choices extended.
INSTANTIATE_TEST_SUITE_P(Families, FactoryFlash, testing::Values("vne6b42", "vne6c42", "vne6d42", "kalvox6b42"));

TEST(BrokenFlash, BadLayoutVersion) {
    auto adapter = MakeAdapterFor("bad-flt-version", {});
    // A sound table has version 1, and 0x100 is that word with its bytes swapped. It is read from
    // the raw flash, so the check does not depend on what the decoder makes of it.
    EXPECT_EQ(hxm::LoadLe16(adapter->flash().bytes().data(), image::kLayoutTableAddress), 0x100);
}

TEST(BrokenFlash, DuplicateBoardConfigurationComesSecond) {
    auto adapter = MakeAdapterFor("duplicate-region", {});
    const auto table = TableOf(*adapter);
    ASSERT_TRUE(table);
    // Table order is kept, so copies[0] is what a search from the front meets first. That one must
    // hold the real model, and only the later one the odd name.
    std::vector<image::LayoutEntry> copies;
    for (const auto& e : table->entries)
        if (e.code == image::region::kBoardConfig) copies.push_back(e);
    ASSERT_EQ(copies.size(), 2u);
    const auto family = *image::FamilyForDevice(image::kDeviceGen2);
    EXPECT_EQ(image::BoardConfigOemModel(family, RegionOf(*adapter, copies[0])), "VNE6B42");
    EXPECT_EQ(image::BoardConfigOemModel(family, RegionOf(*adapter, copies[1])), "DUPLICAT");
    EXPECT_LT(copies[1].end, adapter->flash().size());
}

TEST(BrokenFlash, CorruptVpds) {
    // Each board has one flaw and is sound in the other respect, so a reader's reaction can be
    // traced to a single cause.
    for (auto [model, endTag, checksum] :
         {std::tuple{"vpd-no-end-tag", false, true}, std::tuple{"vpd-bad-checksum", true, false}}) {
        SCOPED_TRACE(model);
        auto adapter = MakeAdapterFor(model, {});
        const auto table = TableOf(*adapter);
        const auto region = RegionOf(*adapter, *image::FindRegion(*table, image::region::kVpd));
        const std::vector<std::uint8_t> vpd(region.begin(), region.begin() + 1024);
        // The search takes in all 1024 bytes, not just tag positions. The board without an end tag
        // must therefore hold no 0x78 anywhere, not even as the letter x in a text.
        EXPECT_EQ(std::find(vpd.begin(), vpd.end(), 0x78) != vpd.end(), endTag);
        const auto parsed = image::ParseVpd(vpd);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->checksumOk, checksum);
        // The serial number can still be read from a VPD with either flaw.
        EXPECT_TRUE(image::VpdValue(*parsed, "SN"));
    }
}

TEST(VpdBuilder, RefusesContentsThatDoNotFit) {
    image::VpdContents c;
    c.identifier = std::string(200, 'I');
    c.size = 128;
    EXPECT_FALSE(image::BuildVpd(c));
    // The identifier is made short again and the size raised below, so the second refusal can only
    // come from the keyword. VPD keywords have exactly two characters.
    c.identifier = "ok";
    c.readOnly = {{"PNX", "three-character keyword"}};
    c.size = 1024;
    EXPECT_FALSE(image::BuildVpd(c));
}

TEST(LayoutDecoder, ShortOrTruncatedTablesAreRefused) {
    // Four bytes are only half of the 8-byte header that the tables below start with.
    std::vector<std::uint8_t> bytes(4, 0);
    EXPECT_FALSE(image::DecodeLayoutTable(bytes));
    bytes.assign(8 + 16, 0);
    // The word at offset 2 gives the body's length in 32-bit words, not in bytes or entries.
    hxm::StoreLe16(bytes.data(), 0, 1);
    hxm::StoreLe16(bytes.data(), 2, 8);  // 32 bytes announced, 16 present
    EXPECT_FALSE(image::DecodeLayoutTable(bytes));
    bytes.assign(8 + 20, 0);
    hxm::StoreLe16(bytes.data(), 0, 1);
    hxm::StoreLe16(bytes.data(), 2, 5);  // 20 bytes: one entry and a trailing part
    const auto table = image::DecodeLayoutTable(bytes);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->entries.size(), 1u);
}

}  // namespace
}  // namespace hxsim::fw::test
