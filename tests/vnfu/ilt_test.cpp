// The image layout table on buffers: valid images of each family, the broken
// variants a file can be, card-type walks, chip revisions, the timestamp copy.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ground/le.h"
#include "hxm/hxm.h"
#include "sim/image/ilt_image.h"
#include "vnfu/checksum.h"
#include "vnfu/ilt.h"
#include "vnfu/vnfu_status.h"
#include "vnfu_trace.h"

namespace hxm {
namespace {

using hxsim::image::BuildFirmwareComponent;
using hxsim::image::BuildIltImage;
using hxsim::image::IltCardEntryPlan;
using hxsim::image::IltCardListPlan;
using hxsim::image::IltComponentPlan;
using hxsim::image::IltPlan;
using test::VnfuTraceLines;

// Builds image files from an IltPlan, damages either the plan or the finished bytes, and runs the
// library's header, card-type, chip-revision, component-copy and timestamp functions over them.
// Changes to a plan must come before BuildIltImage; changes to the bytes come after it, and need
// FixIltChecksum where the table is still meant to sum to zero. Trace lines are compared along
// with the statuses because many defects share status 5. The last tests cover the multi-boot
// version block, the word sums and the mapping of library statuses to API codes.
const std::uint8_t kFwVersion[3] = {5, 4, 12};

// Makes one component with built contents and the shared firmware version. The default chip
// revision 0 leaves the entry open to all revisions. The low byte of the type goes to the content
// builder, so components of different types are built with different arguments.
IltComponentPlan Component(std::uint16_t type, std::size_t size, std::uint16_t chipRevision = 0) {
    IltComponentPlan c;
    c.regionType = type;
    c.chipRevision = chipRevision;
    c.bytes = BuildFirmwareComponent(size, kFwVersion, static_cast<std::uint8_t>(type));
    std::memcpy(c.version, kFwVersion, 3);
    return c;
}

// A small image for one adapter: firmware 0x97 and CRBINIT 0x70, listed for
// the device ID in a card list of type 1 and in the default list.
IltPlan PlanFor(std::uint16_t deviceId) {
    IltPlan plan;
    plan.imageVersion[0] = 4;
    plan.imageVersion[1] = 1;
    plan.imageVersion[2] = 23;
    // Two components take region indexes 0 and 1, while the count stored in the table is one
    // higher because it includes the header.
    plan.components = {Component(0x97, 256), Component(0x70, 128)};
    plan.cardLists = hxsim::image::IltCardListsFor(deviceId);
    plan.componentAlignment = 64;
    return plan;
}

// Puts the arguments in the library's order and derives the size from the vector. The default
// subsystem IDs suit the plans from PlanFor; pass others to test the matching itself.
HX_UINT32 Validate(const std::vector<std::uint8_t>& image, HX_UINT32 deviceId, HX_UINT32 ssdid = 0x1234,
                   HX_UINT32 ssvid = 0x1F3D) {
    return vnfuValidateILTImageHeader(deviceId, ssdid, ssvid, image.data(), static_cast<HX_UINT32>(image.size()));
}

TEST(IltImage, EachFamilysValidImagePassesAndReportsItsCardType) {
    for (std::uint16_t deviceId : {0x6E22, 0x6E32, 0x6F31, 0x6E42, 0x6E00}) {
        SCOPED_TRACE(deviceId);
        VnfuTraceLines trace;
        std::vector<std::uint8_t> image = BuildIltImage(PlanFor(deviceId));
        EXPECT_EQ(Validate(image, deviceId), VNFU_STATUS_SUCCESS);
        EXPECT_TRUE(trace.Has("vnfuValidateILTImageHeader: Signature OK"));
        // The plan lists the adapter in a type 1 list as well as in the default list; the specific
        // type is the one reported.
        EXPECT_TRUE(trace.Has("vnfuValidateILTImageHeader: Current card type=0x1"));
        EXPECT_TRUE(trace.Has("Image version=04.01.23"));
        // A wrong checksum does not change the status, so the missing trace line is what shows
        // that the built table is in order.
        EXPECT_FALSE(trace.Has("Checksum is"));
        // The table length is in bytes and the sum takes 16-bit words, hence the division by 2.
        EXPECT_EQ(HLPR_Sum16(image.data(), vnfuILT_TableLength(image.data()) / 2), 0);
        EXPECT_EQ(vnfuValidateILTChipVersion(0x58, image.data(), static_cast<HX_UINT32>(image.size())), 0u);
    }
}

TEST(IltImage, VfimAndViltSignaturesAreAlike) {
    IltPlan plan = PlanFor(0x6E22);
    plan.signature = "VILT";
    EXPECT_EQ(Validate(BuildIltImage(plan), 0x6E22), 0u);
}

struct BrokenCase {
    const char* name;
    // Runs before the build, so the builder lays out the image from the changed plan.
    std::function<void(IltPlan&)> plan;                    // changes to the plan
    // Runs after the build, so nothing in the image is adjusted to the change.
    std::function<void(std::vector<std::uint8_t>&)> bytes;  // changes to the built file
    HX_UINT32 deviceId;
    HX_UINT32 expected;
    // Text that must occur in the trace; it tells apart the many cases that share status 5.
    const char* trace;
};

TEST(IltImage, BrokenVariantsAreRefusedWithTheirStatus) {
    const IltPlan base = PlanFor(0x6E22);
    // Number of 32-byte blocks before the timestamp: the header and one entry for each component.
    // With two components it is 3, so the timestamp starts at byte 96.
    const std::size_t n = base.components.size() + 1;
    const std::size_t table = hxsim::image::IltTableLength(base);
    auto cut = [](std::size_t size) { return [size](std::vector<std::uint8_t>& b) { b.resize(size); }; };
    auto none = [](IltPlan&) {};
    auto keep = [](std::vector<std::uint8_t>&) {};
    // Each cut ends one byte before a structure is complete. With 96 bytes of header and entries,
    // the cuts fall at 95, at 127 for the 32-byte timestamp, at 135 for the 8-byte card-type
    // header, at 139 for the 4-byte list header and at 147 for the first 8-byte list entry. The
    // count of 257 is one more than RegionCount256FitsWhenTheBufferHoldsIt accepts, and 0xFFF0 is
    // the 65520 in its trace text.
    const std::vector<BrokenCase> cases = {
        {"wrong signature", [](IltPlan& p) { p.signature = "VFIX"; }, keep, 0x6E22, 6, "ILT signature not match!"},
        {"table version 0", [](IltPlan& p) { p.tableVersion = 0; }, keep, 0x6E22, 25, "Unsupported ILT tableVersion=0x0"},
        {"table version 3", [](IltPlan& p) { p.tableVersion = 3; }, keep, 0x6E22, 25, "Unsupported ILT tableVersion=0x3"},
        {"shorter than a header", none, cut(31), 0x6E22, 5, "Image buffer too small"},
        {"cut in the region entries", none, cut(n * 32 - 1), 0x6E22, 5, "missing ILT_Region_t"},
        {"cut in the timestamp", none, cut(n * 32 + 31), 0x6E22, 5, "no ILT_Timestamp_t"},
        {"cut in the card-type header", none, cut(n * 32 + 39), 0x6E22, 5, "no ILT_CardTypeHeader_t"},
        {"cut in a list header", none, cut(n * 32 + 43), 0x6E22, 5, "no ILT_CardTypeList_t header"},
        {"cut in list entries", none, cut(n * 32 + 51), 0x6E22, 5, "missing ILT_CardTypeList_Entry_t"},
        {"region count 0", [](IltPlan& p) { p.regionCountOverride = 0; }, keep, 0x6E22, 5, "invalid ILT Region count"},
        {"region count 257", [](IltPlan& p) { p.regionCountOverride = 257; }, keep, 0x6E22, 5,
         "invalid ILT Region count"},
        {"1025 list entries",
         [](IltPlan& p) { p.cardLists.insert(p.cardLists.begin(), IltCardListPlan{2, std::vector<IltCardEntryPlan>(1025, {0x6E22})}); },
         keep, 0x6E22, 5, "invalid ILT Region count"},
        {"more lists than the file holds", [](IltPlan& p) { p.numberOfCardTypeOverride = 40; }, keep, 0x6E22, 5,
         "vnfuILT_ValidateILTHeader "},
        {"table length past the file",
         [](IltPlan& p) { p.tableLengthOverride = 0xFFF0; }, keep, 0x6E22, 5, "tableLength=65520 beyond"},
        {"adapter of another family", none, keep, 0x6E32, 5, "No matching card type (Signature not OK)"},
        {"entry of another vendor",
         [](IltPlan& p) { for (auto& l : p.cardLists) l.entries[0].vendorId = 0x1077; }, keep, 0x6E22, 5,
         "Signature not OK"},
        {"no default list", [](IltPlan& p) { p.cardLists.pop_back(); }, keep, 0x6E22, 5, "Signature not OK"},
        {"subsystem ID differs",
         [](IltPlan& p) { for (auto& l : p.cardLists) l.entries[0].ssdid = 0x0999; }, keep, 0x6E22, 5,
         "Signature not OK"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that the changes do not add up.
        IltPlan plan = base;
        c.plan(plan);
        std::vector<std::uint8_t> image = BuildIltImage(plan);
        c.bytes(image);
        // The capture starts after the build and covers just the validation of this case.
        VnfuTraceLines trace;
        EXPECT_EQ(Validate(image, c.deviceId), c.expected);
        EXPECT_TRUE(trace.Has(c.trace));
        // The three statuses in the table map to three API codes: 5 to incorrect image, 6 to ILT
        // signature and 25 to ILT invalid. A case with another status would need a branch of its
        // own here.
        EXPECT_EQ(vnfuStatusToApiStatus(c.expected),
                  c.expected == 5 ? HX_STATUS_FU_INCORRECT_IMAGE
                  : c.expected == 6 ? HX_STATUS_FU_ILT_SIGNATURE
                                    : HX_STATUS_FU_ILT_INVALID);
    }
    (void)table;
}

TEST(IltImage, TableThatLiesAboutItsLengthIsNeverReadOrCopiedPastTheFile) {
    IltPlan plan = PlanFor(0x6E22);
    plan.componentAlignment = 1;
    std::vector<std::uint8_t> image = BuildIltImage(plan);
    // Exactly as long as the file: accepted; one byte longer: refused.
    StoreLe16(image.data(), 6, static_cast<HX_UINT16>(image.size()));
    // The length field is part of the summed table, so the checksum is renewed after writing it.
    hxsim::image::FixIltChecksum(image);
    EXPECT_TRUE(vnfuILT_ValidateILTHeader(image.data(), static_cast<HX_UINT32>(image.size())));
    // One more than the file holds. All functions that rely on the table length have to refuse it,
    // not just the header check.
    StoreLe16(image.data(), 6, static_cast<HX_UINT16>(image.size() + 1));
    EXPECT_FALSE(vnfuILT_ValidateILTHeader(image.data(), static_cast<HX_UINT32>(image.size())));
    EXPECT_EQ(Validate(image, 0x6E22), 5u);
    EXPECT_EQ(vnfuValidateILTChipVersion(0x58, image.data(), static_cast<HX_UINT32>(image.size())), 5u);

    // 0x10000 bytes are more than a 16-bit table length can ask for, so the refusal must come from
    // the size of the source and not from that of the destination.
    std::vector<std::uint8_t> dest(0x10000, 0xA5);
    EXPECT_FALSE(UdpateTimeStamp(dest.data(), static_cast<HX_UINT32>(dest.size()), image.data(),
                                 static_cast<HX_UINT32>(image.size())));
    EXPECT_EQ(dest, std::vector<std::uint8_t>(0x10000, 0xA5));
}

TEST(IltImage, WrongChecksumIsTracedButDoesNotFailValidation) {
    IltPlan plan = PlanFor(0x6E42);
    // The image stays well formed apart from its sum. Validation still returns 0, and only the
    // trace reveals the difference.
    plan.checksumOff = true;
    std::vector<std::uint8_t> image = BuildIltImage(plan);
    VnfuTraceLines trace;
    EXPECT_EQ(Validate(image, 0x6E42), 0u);
    EXPECT_TRUE(trace.Has("vnfuValidateILTImageHeader: ILT Buffer Checksum is "));
    EXPECT_TRUE(trace.Has(", instead of zero"));
}

TEST(IltImage, RegionCount256FitsWhenTheBufferHoldsIt) {
    IltPlan plan = PlanFor(0x6E22);
    // With 255 components plus the header the stored count is 256, the highest this file expects
    // to be accepted.
    plan.components.resize(255, Component(0x71, 8));
    std::vector<std::uint8_t> image = BuildIltImage(plan);
    ASSERT_EQ(vnfuILT_RegionCount(image.data()), 256);
    EXPECT_TRUE(vnfuILT_ValidateILTHeader(image.data(), static_cast<HX_UINT32>(image.size())));
    EXPECT_EQ(vnfuILT_Regions(image.data(), static_cast<HX_UINT32>(image.size())).size(), 255u);
    // Valid indexes run from 0 to 254 although the stored count is 256, since the count includes
    // the header block.
    EXPECT_FALSE(vnfuILT_Region_GetRegionByIndex(image.data(), static_cast<HX_UINT32>(image.size()), 255));
    EXPECT_TRUE(vnfuILT_Region_GetRegionByIndex(image.data(), static_cast<HX_UINT32>(image.size()), 254));
}

TEST(IltImage, RegionEntriesDecodeTheirUnalignedWords) {
    IltPlan plan = PlanFor(0x6E22);
    // The two halves of the offset and of the size differ, so a swapped or misplaced read of
    // either word would give another value.
    plan.components[1].offsetOverride = 0x00123456;
    plan.components[1].sizeOverride = 0xABCD0010;
    plan.components[1].cardTypeMask = 0x8004;
    plan.components[1].chipRevision = 0x5C;
    std::vector<std::uint8_t> image = BuildIltImage(plan);
    auto region = vnfuILT_Region_GetRegionByIndex(image.data(), static_cast<HX_UINT32>(image.size()), 1);
    // The result is dereferenced below, so an empty one has to end the test here.
    ASSERT_TRUE(region);
    EXPECT_EQ(region->RegionType, 0x70);
    EXPECT_EQ(region->offset, 0x00123456u);
    EXPECT_EQ(region->size, 0xABCD0010u);
    EXPECT_EQ(region->cardTypeMask, 0x8004);
    EXPECT_EQ(region->chipRevision, 0x5C);
    EXPECT_EQ(region->componentVersion[2], 12);
    // That component lies outside the file: never copied.
    std::vector<std::uint8_t> dest(64, 0x11);
    // The offset 0x00123456 is far past the end of this small file. The copy returns -1 and must
    // leave the destination as it was.
    EXPECT_EQ(vnfuGetSpecificImageComponentInBuffer(dest.data(), 64, image.data(),
                                                    static_cast<HX_UINT32>(image.size()), &*region),
              -1);
    EXPECT_EQ(dest, std::vector<std::uint8_t>(64, 0x11));
    EXPECT_EQ(vnfuGetSpecificImageComponentInBuffer(dest.data(), 64, image.data(),
                                                    static_cast<HX_UINT32>(image.size()), nullptr),
              -1);
}

TEST(IltImage, ComponentLookupCopiesTheBytesTheEntryNames) {
    std::vector<std::uint8_t> image = BuildIltImage(PlanFor(0x6E22));
    auto region = vnfuILT_Region_GetRegionByIndex(image.data(), static_cast<HX_UINT32>(image.size()), 0);
    ASSERT_TRUE(region);
    std::vector<std::uint8_t> dest(region->size);
    ASSERT_EQ(vnfuGetSpecificImageComponentInBuffer(dest.data(), region->size, image.data(),
                                                    static_cast<HX_UINT32>(image.size()), &*region),
              0);
    EXPECT_EQ(0, std::memcmp(dest.data(), image.data() + region->offset, region->size));
    // Component contents are built to sum to zero over 32-bit words; the size is in bytes, so 256
    // bytes are 64 words.
    EXPECT_EQ(vnfuHLPR_Sum32(dest.data(), region->size / 4), 0u);
    // A destination too small for the component is refused.
    EXPECT_EQ(vnfuGetSpecificImageComponentInBuffer(dest.data(), region->size - 1, image.data(),
                                                    static_cast<HX_UINT32>(image.size()), &*region),
              -1);
}

TEST(IltImage, SubsystemWildcardsOnEitherSide) {
    struct Case {
        std::uint16_t entrySsdid;
        HX_UINT32 adapterSsdid;
        bool match;
    };
    // 0xFFFF matches from either side, the entry's or the adapter's. Otherwise the two IDs have to
    // be equal: 0x0001 against 0x0002 fails.
    for (const Case& c : {Case{0xFFFF, 0x0001, true}, Case{0x0001, 0xFFFF, true}, Case{0x0001, 0x0001, true},
                          Case{0x0001, 0x0002, false}}) {
        // The entry names 0x6E21 and the adapter is 0x6E22. They still match because the
        // comparison goes by family, which leaves the subsystem ID to decide each case.
        VNFU_ILT_CARD_ENTRY entry{0x1F3D, 0x6E21, 0xFFFF, c.entrySsdid};
        EXPECT_EQ(ILT_CardTypeList_CompareSignature(entry, 0x6E22, c.adapterSsdid, 0x1F3D), c.match)
            << c.entrySsdid << " vs " << c.adapterSsdid;
    }
    // Same family, never across families.
    VNFU_ILT_CARD_ENTRY harrier{0x1F3D, 0x6E21, 0xFFFF, 0xFFFF};
    EXPECT_TRUE(ILT_CardTypeList_CompareSignature(harrier, 0x6E22, 1, 1));
    EXPECT_FALSE(ILT_CardTypeList_CompareSignature(harrier, 0x6E32, 1, 1));
    VNFU_ILT_CARD_ENTRY kestrel{0x1F3D, 0x6E30, 0xFFFF, 0xFFFF};
    // A family is not tied to the upper byte of the ID: 0x6E30 covers 0x6F31 as well.
    EXPECT_TRUE(ILT_CardTypeList_CompareSignature(kestrel, 0x6F31, 1, 1));
}

TEST(IltImage, CardTypeWalksWithOneAndWithTwoLists) {
    IltPlan single = PlanFor(0x6E22);
    single.cardLists = {IltCardListPlan{0, {IltCardEntryPlan{0x6E22}}}};
    std::vector<std::uint8_t> a = BuildIltImage(single);
    const auto size = [](const std::vector<std::uint8_t>& v) { return static_cast<HX_UINT32>(v.size()); };
    // 0 is a valid card type here, so callers must compare with kIltNoCardType to find out that
    // nothing matched.
    EXPECT_EQ(ILT_CardTypeList_GetMyCardTypeFromCardList(a.data(), size(a), 0x6E22, 1, 1), 0);
    EXPECT_EQ(ILT_HarrierCardTypeList_GetMyCardTypeFromCardList(a.data(), size(a), 0x6E22, 1, 1), 0);

    IltPlan two = PlanFor(0x6E22);
    // The adapter is in both lists, with types 0 and 4. From the same bytes the general walk
    // answers 4 and the Harrier walk answers 0, so the two are not interchangeable.
    two.cardLists = {IltCardListPlan{0, {IltCardEntryPlan{0x6E22}}}, IltCardListPlan{4, {IltCardEntryPlan{0x6E22}}}};
    std::vector<std::uint8_t> b = BuildIltImage(two);
    EXPECT_EQ(ILT_CardTypeList_GetMyCardTypeFromCardList(b.data(), size(b), 0x6E22, 1, 1), 4);
    EXPECT_EQ(ILT_HarrierCardTypeList_GetMyCardTypeFromCardList(b.data(), size(b), 0x6E22, 1, 1), 0);
    EXPECT_EQ(ILT_HarrierCardTypeList_GetMyCardTypeFromCardList(b.data(), size(b), 0x6E42, 1, 1), kIltNoCardType);
}

TEST(IltImage, CardTypeMaskIgnoresBit15AndZeroMeansEvery) {
    EXPECT_TRUE(CardTypeCompare(0x8004, 0x0004));
    EXPECT_TRUE(CardTypeCompare(0x8004, 0x8004));
    // The two masks share only bit 15, which is ignored, so nothing is left to match.
    EXPECT_FALSE(CardTypeCompare(0x8004, 0x8000));
    EXPECT_FALSE(CardTypeCompare(0x0002, 0x0004));
    // A mask of 0 puts no limit on the card type.
    EXPECT_TRUE(CardTypeCompare(0, 0x0040));
    VNFU_ILT_REGION region;
    region.cardTypeMask = 0x0004;
    region.chipRevision = 0x58;
    EXPECT_TRUE(vnfuILT_RegionIsForAdapter(region, 0x58, 4));
    // Card type and chip revision both have to fit; here the type matches but 0x54 is not the
    // entry's 0x58.
    EXPECT_FALSE(vnfuILT_RegionIsForAdapter(region, 0x54, 4));
    // Revision 0 in an entry lifts the restriction, so the 0x54 that was just refused is accepted.
    region.chipRevision = 0;
    EXPECT_TRUE(vnfuILT_RegionIsForAdapter(region, 0x54, 4));
}

TEST(IltImage, ChipRevisionNeedsItsFirmwareEntry) {
    struct Case {
        const char* name;
        std::vector<IltComponentPlan> components;
        HX_UINT32 revision;
        HX_UINT32 expected;
    };
    // Revision 0x54 needs a 0x74 entry, while 0x58 and 0x5C are served by 0x97. Revision 0 is
    // refused even with both present. Once entries name revisions, one that names the adapter's is
    // enough: 0x5C passes through the 0x70 entry although the 0x97 entry names 0x58.
    const std::vector<Case> cases = {
        {"0x54 with 0x74", {Component(0x74, 64)}, 0x54, 0},
        {"0x54 with only 0x97", {Component(0x97, 64)}, 0x54, 26},
        {"0x58 with only 0x74", {Component(0x74, 64)}, 0x58, 26},
        {"revision 0", {Component(0x97, 64), Component(0x74, 64)}, 0, 26},
        {"all revisions 0, any revision with 0x97", {Component(0x97, 64), Component(0x70, 64)}, 0x5C, 0},
        {"specific entries naming it", {Component(0x97, 64, 0x58), Component(0x70, 64, 0x5C)}, 0x5C, 0},
        {"specific entries not naming it", {Component(0x97, 64, 0x58)}, 0x5C, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IltPlan plan = PlanFor(0x6E22);
        plan.components = c.components;
        std::vector<std::uint8_t> image = BuildIltImage(plan);
        VnfuTraceLines trace;
        EXPECT_EQ(vnfuValidateILTChipVersion(c.revision, image.data(), static_cast<HX_UINT32>(image.size())),
                  c.expected);
        // The message must appear exactly when the status is 26, so accepted images are checked
        // for its absence too.
        EXPECT_EQ(trace.Has("not found in image"), c.expected == 26);
    }
    std::vector<std::uint8_t> bad = BuildIltImage(PlanFor(0x6E22));
    bad[0] = 'X';
    EXPECT_EQ(vnfuValidateILTChipVersion(0x58, bad.data(), static_cast<HX_UINT32>(bad.size())), 6u);
    // The signature is still wrong, but 31 bytes are less than a header, and the size is judged
    // first.
    EXPECT_EQ(vnfuValidateILTChipVersion(0x58, bad.data(), 31), 5u);
}

TEST(IltImage, TimestampCopyRefreshesTimeAndChecksumAndKeepsTheRest) {
    std::vector<std::uint8_t> image = BuildIltImage(PlanFor(0x6E22));
    const HX_UINT32 tableLength = vnfuILT_TableLength(image.data());
    // The position is computed from the image, as it moves with the number of region entries.
    const HX_UINT32 stamp = vnfuILT_TimestampOffset(image.data());
    image[12] = 0x77;           // not interpreted: kept
    image[stamp + 20] = 0x66;   // likewise
    // The two bytes above changed the sum, so it is renewed to give the copy a valid source.
    hxsim::image::FixIltChecksum(image);
    std::vector<std::uint8_t> dest(image.size(), 0xCD);
    // A fixed time makes the stamped bytes predictable: year, month, day, hour and minute.
    VNFU_LOCAL_TIME now{2027, 3, 14, 15, 9};
    ASSERT_TRUE(UdpateTimeStampAt(dest.data(), static_cast<HX_UINT32>(dest.size()), image.data(),
                                  static_cast<HX_UINT32>(image.size()), &now));
    // The year takes two bytes, low byte first, at offset 6 of the block; month, day, hour and
    // minute follow as single bytes.
    EXPECT_EQ(LoadLe16(dest.data(), stamp + 6), 2027);
    EXPECT_EQ(dest[stamp + 8], 3);
    EXPECT_EQ(dest[stamp + 9], 14);
    EXPECT_EQ(dest[stamp + 10], 15);
    EXPECT_EQ(dest[stamp + 11], 9);
    EXPECT_EQ(dest[stamp + 12], 0);
    EXPECT_EQ(dest[stamp + 13], 4);
    EXPECT_EQ(dest[12], 0x77);
    EXPECT_EQ(dest[stamp + 20], 0x66);
    // The new time changes the sum, so the copy has to recompute the checksum for the table to
    // come out at zero again.
    EXPECT_EQ(HLPR_Sum16(dest.data(), tableLength / 2), 0);
    // Bytes after the table are not touched.
    EXPECT_EQ(dest[tableLength], 0xCD);
    // In place, with the OS clock.
    ASSERT_TRUE(UdpateTimeStamp(image.data(), static_cast<HX_UINT32>(image.size()), image.data(),
                                static_cast<HX_UINT32>(image.size())));
    EXPECT_EQ(HLPR_Sum16(image.data(), tableLength / 2), 0);
    // The OS clock cannot be predicted, so only a plausible year is required.
    EXPECT_GE(LoadLe16(image.data(), stamp + 6), 2000);
    // A destination too small for the timestamp block is refused untouched.
    std::vector<std::uint8_t> small(stamp + 31, 0xEE);
    EXPECT_FALSE(UdpateTimeStampAt(small.data(), static_cast<HX_UINT32>(small.size()), image.data(),
                                   static_cast<HX_UINT32>(image.size()), &now));
    EXPECT_EQ(small, std::vector<std::uint8_t>(stamp + 31, 0xEE));
}

TEST(IltImage, MultiBootVersionBlockNeedsItsSizeAndSignature) {
    // The buffer has exactly the smallest accepted size, which makes one byte less the boundary
    // case further down.
    std::vector<std::uint8_t> image(kMbvMinimumSize, 0);
    std::memcpy(image.data() + kMbvSignatureOffset, "VMBV", 4);
    image[kMbvVersionOffset] = 3;
    image[kMbvVersionOffset + 1] = 2;
    image[kMbvVersionOffset + 2] = 1;
    HX_UINT8 version[3] = {};
    // Succeeds only on a valid block and then fills in the three version bytes.
    EXPECT_TRUE(vnfuGetMBVVersion(image.data(), kMbvMinimumSize, version));
    EXPECT_EQ(version[0], 3);
    EXPECT_EQ(version[2], 1);
    VnfuTraceLines trace;
    EXPECT_FALSE(vnfuValidateMBV(image.data(), kMbvMinimumSize - 1));
    EXPECT_TRUE(trace.Has("vnfuValidateMBV: Image too small"));
    // The size is sufficient again in the next call, so the refusal can come only from the
    // signature.
    image[kMbvSignatureOffset] = 'X';
    EXPECT_FALSE(vnfuValidateMBV(image.data(), kMbvMinimumSize));
    EXPECT_TRUE(trace.Has("vnfuValidateMBV: Invalid signature"));
}

TEST(IltImage, HeaderChecksInAnyOrderNeverReadPastTheBytes) {
    // Every prefix of a valid image: validation returns a status and never
    // touches a byte past the prefix (ASan would report it).
    std::vector<std::uint8_t> image = BuildIltImage(PlanFor(0x6E32));
    const HX_UINT32 table = vnfuILT_TableLength(image.data());
    // Running 8 bytes past the table includes prefixes that hold the whole table but cut the
    // components.
    for (HX_UINT32 size = 0; size <= table + 8; ++size) {
        // Each prefix gets its own allocation, so a read past its end leaves the heap block
        // instead of landing in the rest of the image.
        std::vector<std::uint8_t> prefix(image.begin(), image.begin() + size);
        HX_UINT32 status = vnfuValidateILTImageHeader(0x6E32, 1, 1, prefix.data(), size);
        // The header check needs the complete table and nothing beyond it: status 0 starts exactly
        // at the table length, although the components are still missing there.
        EXPECT_EQ(status, size >= table ? 0u : 5u) << size;
        (void)vnfuValidateILTChipVersion(1, prefix.data(), size);
        (void)vnfuILT_Regions(prefix.data(), size);
        (void)vnfuILT_CardLists(prefix.data(), size);
    }
}

TEST(Checksums, WordSumsAndTheirComplements) {
    const std::uint8_t bytes[8] = {0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x80};
    // The little-endian words add up to 0x18002, of which 16 bits keep 0x8002. HLPR_Sum16 returns
    // the complement of that, 0x7FFE.
    EXPECT_EQ(HLPR_RawSum16(bytes, 4), static_cast<HX_UINT16>(0x0001 + 0xFFFF + 0x0002 + 0x8000));
    EXPECT_EQ(HLPR_Sum16(bytes, 4), static_cast<HX_UINT16>(0u - (0x0001 + 0xFFFF + 0x0002 + 0x8000)));
    // The two words add up to 0x7FFF0003 modulo 2 to the 32nd, so the complement is 0x8000FFFD.
    EXPECT_EQ(vnfuHLPR_Sum32(bytes, 2), 0u - (0xFFFF0001u + 0x80000002u));
    EXPECT_EQ(HLPR_Sum16(bytes, 0), 0);
    // A null pointer gives 0 even with a nonzero count, so 0 alone does not prove that data was
    // summed.
    EXPECT_EQ(vnfuHLPR_Sum32(nullptr, 5), 0u);
    // Lengths that are not a multiple of the unrolled block.
    std::vector<std::uint8_t> words(4 * 7);
    // Multiplying by the odd number 37 gives 28 different byte values, so a word that is skipped
    // or added twice changes the total.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint8_t>(i * 37 + 1);
    HX_UINT32 expected = 0;
    for (std::size_t i = 0; i < 7; ++i) expected += LoadLe32(words.data(), 4 * i);
    // This one returns the plain sum, not its complement.
    EXPECT_EQ(RawWordSum32(words.data(), 7), expected);
    VnfuTraceLines trace;
    // Called again only for the trace, as the calls above ran before the capture existed.
    HLPR_Sum16(bytes, 4);
    vnfuHLPR_Sum32(bytes, 2);
    EXPECT_TRUE(trace.Has("HLPR_Sum16: size=4 (short) words"));
    EXPECT_TRUE(trace.Has("vnfuHLPR_Sum32: size=2 (4byte) words"));
    EXPECT_TRUE(trace.Has("HLPR_Sum16: result = two's complement of sum="));
}

TEST(LibraryStatus, MapsToTheApiCodes) {
    struct Case {
        HX_UINT32 library;
        HX_UINT32 api;
    };
    // Statuses without an API code of their own, such as 38, 39, 41 and 0xFFFFFFFF, must end as
    // unknown and not pass through as they are.
    for (const Case& c : {Case{0, 0}, Case{1, HX_STATUS_FU_UNKNOWN}, Case{2, HX_STATUS_FU_UNKNOWN_DEVICE},
                          Case{10, HX_STATUS_FU_BOOTCODE}, Case{11, HX_STATUS_FU_PEGTUNE_REGION},
                          Case{25, HX_STATUS_FU_ILT_INVALID}, Case{36, HX_STATUS_FU_COMPARE_FAILED},
                          Case{37, HX_STATUS_FU_FLASH_READ}, Case{38, HX_STATUS_FU_UNKNOWN},
                          Case{39, HX_STATUS_FU_UNKNOWN}, Case{41, HX_STATUS_FU_UNKNOWN},
                          Case{0xFFFFFFFFu, HX_STATUS_FU_UNKNOWN}}) {
        EXPECT_EQ(vnfuStatusToApiStatus(c.library), c.api) << c.library;
    }
    // The text is compared byte for byte, including the two spaces before "flash", so changing the
    // message means changing this line too.
    EXPECT_STREQ(HXGetErrorStringiSCSI(vnfuStatusToApiStatus(22)),
                 "Flash Update Error - unable to update iSCSI boot  flash region");
    EXPECT_STREQ(HXGetErrorStringiSCSI(vnfuStatusToApiStatus(18)),
                 "Flash Update Error - unable to ready card FLT");
}

}  // namespace
}  // namespace hxm
