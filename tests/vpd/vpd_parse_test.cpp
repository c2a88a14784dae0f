// The parse of a VPD region into keyword entries: the identifier string, the
// read-only walk and its caps, the supplement lookups and the synthesised
// flash image version.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware/vpd_format.h"
#include "vpd/vpd_bytes.h"

namespace hxm {
namespace {

using test::VpdBytes;
using test::VpdField;

// A region of exactly 1024 bytes on the heap, so that a read past it is seen.
struct Region {
    // The block comes from new without initial values, so it is zeroed first and the input laid
    // over it. Input shorter than 1024 bytes leaves a zero tail; longer input is cut at the
    // region's size, which keeps the copy inside the block.
    explicit Region(const std::vector<std::uint8_t>& bytes) : storage(new HX_UINT8[kVpdRegionSize]) {
        std::memset(storage.get(), 0, kVpdRegionSize);
        std::memcpy(storage.get(), bytes.data(), std::min<std::size_t>(bytes.size(), kVpdRegionSize));
    }
    // Gives the heap block the array type that ParseVpdRegion takes, bound to its exact size. The
    // reference is good only while the Region lives.
    HX_UINT8 (&bytes())[kVpdRegionSize] { return *reinterpret_cast<HX_UINT8(*)[kVpdRegionSize]>(storage.get()); }
    std::unique_ptr<HX_UINT8[]> storage;
};

// The outcome of one parse, held by value so that it outlives the region it was read from.
struct Parsed {
    HX_UINT32 status;
    HX_VPD_INFO_V2 record;
};
// The record is filled with 0xAB before the call, so a zero, a terminator or a count seen
// afterwards must have been written by the parse and was not there by luck. The region is freed on
// return, which is fine because the entries hold their text in arrays of their own.
Parsed Parse(const std::vector<std::uint8_t>& bytes) {
    Region region(bytes);
    Parsed p;
    std::memset(&p.record, 0xAB, sizeof p.record);
    p.status = ParseVpdRegion(region.bytes(), &p.record);
    return p;
}

// Tags in table order. The loop is bounded by the table's size as well as by NumEntries, so a
// wrong count makes a test fail instead of reading past Entries.
std::vector<std::string> Tags(const HX_VPD_INFO_V2& r) {
    std::vector<std::string> tags;
    for (HX_UINT32 i = 0; i < r.NumEntries && i < kVpdMaxEntries; ++i) tags.emplace_back(r.Entries[i].Tag);
    return tags;
}

// The first entry with this tag, or null. The pointer leads into r, so the record must outlive it.
const HX_VPD_ENTRY* Entry(const HX_VPD_INFO_V2& r, const std::string& tag) {
    for (HX_UINT32 i = 0; i < r.NumEntries && i < kVpdMaxEntries; ++i) {
        if (tag == r.Entries[i].Tag) return &r.Entries[i];
    }
    return nullptr;
}

using Tags_ = std::vector<std::string>;

// The expected order shows the stages: the identifier under tag 00, the read-only fields as they
// stand, then the keywords looked up one by one. RV is not among the fields given here; the
// builder adds it to the read-only section unless its second argument is false.
TEST(VpdParse, WalksTheReadOnlySectionThenLooksUpTheRest) {
    const auto p = Parse(VpdBytes()
                             .Id("VNE6B42 iSCSI adapter")
                             .ReadOnly({{"PN", "PX-1"}, {"EC", "A01"}, {"SN", "SER123"}})
                             .ReadWrite({{"YA", "ASSET-7"}, {"VB", "vendor"}, {"QQ", "odd"}})
                             .End()
                             .bytes());
    EXPECT_EQ(p.status, 0u);
    EXPECT_EQ(Tags(p.record), (Tags_{"00", "PN", "EC", "SN", "RV", "YA", "VB"}));
    EXPECT_STREQ(p.record.Entries[0].Data, "VNE6B42 iSCSI adapter");
    EXPECT_STREQ(p.record.Entries[0].Description, "Description");
    EXPECT_STREQ(Entry(p.record, "SN")->Data, "SER123");
    EXPECT_STREQ(Entry(p.record, "SN")->Description, "Serial Number");
    EXPECT_STREQ(Entry(p.record, "YA")->Data, "ASSET-7");
    EXPECT_STREQ(Entry(p.record, "YA")->Description, "Asset Tag");
    EXPECT_STREQ(Entry(p.record, "VB")->Description, "UNKNOWN");
    EXPECT_EQ(Entry(p.record, "QQ"), nullptr);  // not a keyword the lookups ask for
}

// Compares the whole record with a zeroed one. As Parse filled it with 0xAB, this holds only if
// the refusal path cleared every byte, the count included.
TEST(VpdParse, IdentifierLongerThan1014IsRefusedWithTheRecordCleared) {
    const auto p = Parse(VpdBytes().IdLength(1015).End().bytes());
    EXPECT_EQ(p.status, HX_STATUS_DRIVER_UNKNOWN_ERROR);
    const HX_VPD_INFO_V2 zero{};
    EXPECT_EQ(std::memcmp(&p.record, &zero, sizeof zero), 0);
}

TEST(VpdParse, IdentifierOf1014IsTheLongestTaken) {
    std::vector<std::uint8_t> b = VpdBytes().IdLength(1014).Padded(kVpdRegionSize);
    // The identifier's text starts at offset 3, after its tag and two length bytes. With 1014
    // bytes it runs to offset 1016, and the end tag is put in the region's last byte, 1023, so the
    // search for it has to reach the very end.
    b[3] = 'I';
    b[1023] = 0x78;
    const auto p = Parse(b);
    EXPECT_EQ(p.status, 0u);
    EXPECT_EQ(Tags(p.record), (Tags_{"00"}));
    EXPECT_STREQ(p.record.Entries[0].Data, "I");
}

// The PN and SN fields are well formed, yet neither shows up: a missing end tag stops the parse
// before the walk, and the identifier is kept beside the error status.
TEST(VpdParse, WithoutEndTagOnlyTheIdentifierIsFilled) {
    const auto p = Parse(VpdBytes().Id("ADAPTER").ReadOnly({{"PN", "P1"}, {"SN", "S1"}}).bytes());
    EXPECT_EQ(p.status, HX_STATUS_VPD_CORRUPTED);
    EXPECT_EQ(Tags(p.record), (Tags_{"00"}));
    EXPECT_STREQ(p.record.Entries[0].Data, "ADAPTER");
}

// The identifier takes entry 0, so entry i holds field i - 1. The last one counted, 28, is field
// 27, whose second letter is 65 + 27 = 92, a backslash. The full table still parses with status 0.
TEST(VpdParse, AWalkThatFillsEverySlotReports29) {
    std::vector<VpdField> fields;
    for (int i = 0; i < 35; ++i) fields.push_back({std::string("Z") + static_cast<char>('A' + i), "d"});
    const auto p = Parse(VpdBytes().Id("X").ReadOnly(fields).End().bytes());
    EXPECT_EQ(p.status, 0u);
    ASSERT_EQ(p.record.NumEntries, 29u);
    EXPECT_STREQ(p.record.Entries[28].Tag, "Z\\");  // 'A' + 27
    EXPECT_STREQ(p.record.Entries[28].Description, "UNKNOWN");
}

// One identifier and 27 fields make 28 entries. The false keeps RV out of the section, which would
// otherwise count as one more.
TEST(VpdParse, AWalkShortOfThirtyKeepsItsCount) {
    std::vector<VpdField> fields;
    for (int i = 0; i < 27; ++i) fields.push_back({std::string("Z") + static_cast<char>('A' + i), "d"});
    const auto p = Parse(VpdBytes().Id("X").ReadOnly(fields, false).End().bytes());
    EXPECT_EQ(p.record.NumEntries, 28u);
}

// The walk leaves 1 + 26 = 27 entries, so the lookups have room for three more. MN is expected in
// the last slot, index 29, and two of the five read/write fields are left out.
TEST(VpdParse, SupplementStopsAtThirtyEntries) {
    std::vector<VpdField> fields;
    for (int i = 0; i < 26; ++i) fields.push_back({std::string("Z") + static_cast<char>('A' + i), "d"});
    const auto p = Parse(VpdBytes()
                             .Id("X")
                             .ReadOnly(fields, false)
                             .ReadWrite({{"PN", "1"}, {"EC", "2"}, {"MN", "3"}, {"V2", "4"}, {"V0", "5"}})
                             .End()
                             .bytes());
    EXPECT_EQ(p.record.NumEntries, 30u);
    EXPECT_STREQ(p.record.Entries[29].Tag, "MN");
}

// Both long values exceed the 127 characters kept, one through the identifier and one through a
// keyword field. The EC value is built with an explicit length of 5, because a plain literal would
// already end at its inner zero and never carry the CD.
TEST(VpdParse, FieldDataIsCutTo127AndEndsAtAZeroByte) {
    const auto p = Parse(VpdBytes()
                             .Id(std::string(300, 'I'))
                             .ReadOnly({{"PN", std::string(200, 'P')}, {"EC", std::string("AB\0CD", 5)}})
                             .End()
                             .bytes());
    EXPECT_EQ(std::string(p.record.Entries[0].Data), std::string(127, 'I'));
    EXPECT_EQ(std::string(Entry(p.record, "PN")->Data), std::string(127, 'P'));
    EXPECT_STREQ(Entry(p.record, "EC")->Data, "AB");
}

// One row of the synthesis table. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores; an empty rmData means that no RM may appear.
struct SynthesisCase {
    const char* name;
    std::vector<VpdField> readOnly;
    std::vector<VpdField> readWrite;
    std::vector<std::string> rmData;  // the data of every RM entry
};

class VpdSynthesisTest : public testing::TestWithParam<SynthesisCase> {};

// Gathers the data of all RM entries, not just the first, so a synthesised RM beside one already
// present would fail as a second element.
TEST_P(VpdSynthesisTest, AddsRmFromAWalkedVFieldWithFfv) {
    const SynthesisCase& c = GetParam();
    const auto p = Parse(VpdBytes().Id("X").ReadOnly(c.readOnly).ReadWrite(c.readWrite).End().bytes());
    std::vector<std::string> rm;
    for (HX_UINT32 i = 0; i < p.record.NumEntries; ++i) {
        if (std::string(p.record.Entries[i].Tag) != "RM") continue;
        rm.emplace_back(p.record.Entries[i].Data);
        EXPECT_STREQ(p.record.Entries[i].Description, "Flash Image Version");
    }
    EXPECT_EQ(rm, c.rmData);
}

// FFV04.01.23 becomes 040123: the prefix and the dots are dropped. In FirstVFieldWins the order in
// the section decides, VC before V1. An RM from either section suppresses the synthesis.
INSTANTIATE_TEST_SUITE_P(
    Cases, VpdSynthesisTest,
    testing::Values(SynthesisCase{"FromVA", {{"VA", "FFV04.01.23"}}, {}, {"040123"}},
                    // Any walked keyword that begins with V qualifies here.
                    SynthesisCase{"FromV1", {{"V1", "FFV04.01.23"}}, {}, {"040123"}},
                    SynthesisCase{"FirstVFieldWins", {{"VC", "FFV01.02.03"}, {"V1", "FFV09.09.09"}}, {}, {"010203"}},
                    SynthesisCase{"RmPresent", {{"RM", "112233"}, {"VA", "FFV04.01.23"}}, {}, {"112233"}},
                    SynthesisCase{"RmInReadWrite", {{"VA", "FFV04.01.23"}}, {{"RM", "445566"}}, {"445566"}},
                    // The read/write section is not walked, so its FFV field gives no RM.
                    SynthesisCase{"FfvOnlyInReadWrite", {}, {{"VA", "FFV04.01.23"}}, {}},
                    SynthesisCase{"NotAVField", {{"PN", "FFV04.01.23"}}, {}, {}}),
    [](const testing::TestParamInfo<SynthesisCase>& info) { return std::string(info.param.name); });

// The record starts with PN alone, and the three calls cover a keyword already in the record, one
// that the VPD lacks, and one that is added. Only the last may raise the count.
TEST(VpdAddEntry, SkipsKeywordsAlreadyPresentOrAbsentAndAFullRecord) {
    const auto b = VpdBytes().Id("X").ReadOnly({{"PN", "P1"}, {"SN", "S1"}}).End().Padded(kVpdRegionSize);
    HX_VPD_INFO_V2 record{};
    record.NumEntries = 1;
    std::strcpy(record.Entries[0].Tag, "PN");
    AddVpdEntryIfMissing(&record, b.data(), kVpdRegionSize, "PN");
    EXPECT_EQ(record.NumEntries, 1u);
    AddVpdEntryIfMissing(&record, b.data(), kVpdRegionSize, "EC");
    EXPECT_EQ(record.NumEntries, 1u);
    AddVpdEntryIfMissing(&record, b.data(), kVpdRegionSize, "SN");
    ASSERT_EQ(record.NumEntries, 2u);
    EXPECT_STREQ(record.Entries[1].Tag, "SN");
    EXPECT_STREQ(record.Entries[1].Data, "S1");
    EXPECT_STREQ(record.Entries[1].Description, "Serial Number");

    // A count at or beyond the table's size never writes past it.
    for (HX_UINT32 count : {30u, 31u, 0xFFFFFFFFu}) {
        // A heap block of its own lets AddressSanitizer see a write beyond the table. The largest
        // count matters because adding one to it would wrap to 0, so the count must come back
        // unchanged.
        auto full = std::make_unique<HX_VPD_INFO_V2>();
        full->NumEntries = count;
        AddVpdEntryIfMissing(full.get(), b.data(), kVpdRegionSize, "SN");
        EXPECT_EQ(full->NumEntries, count);
    }
}

}  // namespace
}  // namespace hxm
