// Flash image files built from plans: a sound file of each family holds a
// table whose words sum to zero, entries inside the file and whole
// components; each flaw breaks exactly what it names.
#include "ground/le.h"
#include "sim/image/flash_components.h"
#include "sim/image/flash_file.h"
#include "simfw/simfw_support.h"

namespace hxsim::fw::test {
namespace {

// Plans written as JSON are built into flash files, and the checks then read the raw bytes and the
// region list of the result. Build records a failure when the builder refuses a plan and returns
// an empty file, so the test goes on unless a later assertion stops it. The sound case checks each
// family's table, region order and component versions; the flaw case builds one harrier file per
// flaw and compares it with fixed values or with a sound harrier file. The last test takes the
// other path and expects no file and a message.
image::FlashFile Build(const nlohmann::json& plan) {
    std::string error;
    auto file = image::BuildFlashFile(plan, error);
    EXPECT_TRUE(file) << error;
    return file ? *file : image::FlashFile{};
}

// Gives the first region of that type, or null when there is none. The pointer leads into
// f.regions, so it is good only as long as f lives and its list is unchanged.
const image::FileRegion* Find(const image::FlashFile& f, std::uint16_t type) {
    for (const auto& r : f.regions)
        if (r.type == type) return &r;
    return nullptr;
}

// The view borrows f.bytes, so the file must outlive it. The region must also lie inside the
// bytes, because subspan does not check its bounds.
std::span<const std::uint8_t> Component(const image::FlashFile& f, const image::FileRegion& r) {
    return std::span<const std::uint8_t>(f.bytes).subspan(r.offset, r.size);
}

TEST(FlashFile, EveryFamilyGivesASoundFile) {
    const std::vector<std::pair<const char*, std::vector<std::uint16_t>>> cases = {
        {"harrier", {0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, 0x97}},
        {"kestrel", {0x07, 0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0xA4, 0x01, 0x97}},
        {"osprey", {0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0x97, 0xA3, 0xB1}},
        {"merlin", {0x40, 0x01, 0x2E}},
    };
    for (const auto& [family, types] : cases) {
        SCOPED_TRACE(family);
        const auto f = Build({{"family", family}, {"imageVersion", "4.1.23"}, {"firmwareVersion", "5.4.12"}});
        // Stops the test before the fixed offsets below are read if Build came back with an empty
        // file.
        ASSERT_GE(f.bytes.size(), 64u);
        EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.begin() + 4), "VFIM");
        // Harrier lists 7 regions, so its count word reads 8.
        EXPECT_EQ(hxm::LoadLe16(f.bytes.data(), 10), types.size() + 1) << "regionCount counts the header";
        EXPECT_EQ(f.bytes[13], 4);
        EXPECT_EQ(f.bytes[14], 1);
        EXPECT_EQ(f.bytes[15], 23);
        EXPECT_EQ(image::TableSum16(f.bytes, f.tableLength), 0);
        std::vector<std::uint16_t> listed;
        for (const auto& r : f.regions) {
            listed.push_back(r.type);
            EXPECT_GE(r.offset, f.tableLength);
            // Widened to 64 bits so that a large offset plus size cannot wrap round and pass.
            EXPECT_LE(static_cast<std::uint64_t>(r.offset) + r.size, f.bytes.size());
        }
        EXPECT_EQ(listed, types);
        if (const auto* fw = Find(f, 0x97)) {
            const auto v = image::FirmwareComponentVersion(Component(f, *fw));
            ASSERT_TRUE(v);
            EXPECT_EQ(v->major, 5);
            EXPECT_EQ(v->subminor, 12);
        }
        // Merlin has none of these three types, nor 0x97, so the version checks pass it by.
        for (std::uint16_t t : {0x70, 0x72, 0x73}) {
            if (const auto* r = Find(f, t)) {
                EXPECT_TRUE(image::TrailerComponentVersion(Component(f, *r), image::TrailerSignature(t))) << t;
            }
        }
    }
}

TEST(FlashFile, FlawsBreakWhatTheyName) {
    const auto sound = Build({{"family", "harrier"}});
    // Harrier's 7 regions put this at 32 * 9 + 8 = 296, the vendor word below at 304 and the
    // family word at 306. The offset comes from the sound file, so it suits only flaws that keep
    // the region count.
    const std::size_t listAt = 32 * (sound.regions.size() + 2) + 8;  // the default list's header
    struct Case {
        const char* flaw;
        std::function<void(const image::FlashFile&)> check;
    };
    const std::vector<Case> cases = {
        {"wrong-signature", [](auto& f) { EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.begin() + 4), "VFIX"); }},
        {"table-version", [](auto& f) { EXPECT_EQ(hxm::LoadLe16(f.bytes.data(), 4), 3); }},
        {"table-checksum-off", [](auto& f) { EXPECT_EQ(image::TableSum16(f.bytes, f.tableLength), 1); }},
        {"component-checksum-off",
         [](auto& f) { EXPECT_FALSE(image::FirmwareComponentVersion(Component(f, *Find(f, 0x97)))); }},
        {"truncated",
         [](auto& f) { EXPECT_LT(f.bytes.size(), f.regions.back().offset + f.regions.back().size); }},
        {"table-past-end", [](auto& f) { EXPECT_LT(f.bytes.size(), hxm::LoadLe16(f.bytes.data(), 6)); }},
        {"table-length-lies",
         [&](auto& f) { EXPECT_EQ(hxm::LoadLe16(f.bytes.data(), 6), sound.tableLength + 64); }},
        {"region-adapter-lacks", [](auto& f) { EXPECT_TRUE(Find(f, 0xA4)); }},
        {"wrong-family", [&](auto& f) { EXPECT_EQ(hxm::LoadLe16(f.bytes.data(), listAt + 8 + 2), 0x6E32); }},
        {"wrong-vendor", [&](auto& f) { EXPECT_EQ(hxm::LoadLe16(f.bytes.data(), listAt + 8), 0x1F0E); }},
        {"zero-length-rom",
         [](auto& f) {
             // A PCI expansion ROM gives its length twice: in byte 2, and at 0x10 of the structure
             // the word at 0x18 points to. Both must be zero.
             const auto c = Component(f, *Find(f, 0x4F));
             EXPECT_EQ(c[2], 0);
             EXPECT_EQ(hxm::LoadLe16(c.data(), hxm::LoadLe16(c.data(), 0x18) + 0x10), 0);
         }},
        {"oversize-component", [](auto& f) { EXPECT_GT(Find(f, 0x97)->size, 0x80000u); }},
        {"no-firmware-for-revision",
         [](auto& f) {
             EXPECT_FALSE(Find(f, 0x97));
             EXPECT_EQ(Find(f, 0x74)->chipRevision, 0x54);
         }},
    };
    // Only the counts are compared. A misspelt name shows up in Build instead, since the builder
    // refuses a flaw it does not know.
    EXPECT_EQ(cases.size(), image::FlashFileFlaws().size()) << "every flaw has a case";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flaw);
        c.check(Build({{"family", "harrier"}, {"flaw", c.flaw}}));
    }
    // A card type of its own comes before the default list.
    const auto typed = Build({{"family", "osprey"}, {"cardType", 4}});
    // With nine regions this is 32 * 11 = 352.
    const std::size_t lists = 32 * (typed.regions.size() + 2);
    EXPECT_EQ(hxm::LoadLe16(typed.bytes.data(), lists), 2);
    EXPECT_EQ(hxm::LoadLe16(typed.bytes.data(), lists + 8), 4);
}

TEST(FlashFile, BadPlansAreRefusedWithAMessage) {
    for (const nlohmann::json& plan : {nlohmann::json{{"family", "condor"}}, nlohmann::json{{"flaw", "melted"}},
                                       nlohmann::json{{"regions", {{{"content", "firmware"}}}}},
                                       nlohmann::json{{"regions", {{{"type", "0xZZ"}}}}},
                                       nlohmann::json{{"imageVersion", "four"}}, nlohmann::json::array()}) {
        // Declared inside the loop, so a message left by one plan cannot pass for the next one's.
        std::string error;
        EXPECT_FALSE(image::BuildFlashFile(plan, error)) << plan.dump();
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace hxsim::fw::test
