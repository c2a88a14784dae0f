// The versions a flash image file, a buffer and an adapter hold, against the
// versions the files are built with; the adapters and chip revisions a file
// names; the iSCSI boot code versions of an adapter.
#include <cstring>
#include <fstream>

#include "flashupdate/update_fixture.h"

namespace hxm::flashtest {
namespace {

// Builds a flash image in memory from a JSON plan and returns its bytes. A failed build is
// reported with EXPECT because googletest's ASSERT can't be used in a function that returns a
// value. The test then goes on with an empty vector, which HXGetBufferFlashVersions refuses for
// its size of 0.
std::vector<std::uint8_t> FileBytes(const nlohmann::json& plan) {
    std::string error;
    auto f = hxsim::image::BuildFlashFile(plan, error);
    EXPECT_TRUE(f) << error;
    return f ? f->bytes : std::vector<std::uint8_t>{};
}

TEST(FlashVersions, AFileTellsTheVersionsItWasBuiltWith) {
    for (const char* family : {"harrier", "kestrel", "osprey"}) {
        SCOPED_TRACE(family);
        const auto bytes = FileBytes({{"family", family}, {"imageVersion", "4.1.23"}, {"firmwareVersion", "5.4.12"},
                                      {"bootVersion", "3.5"}});
        // Zeroed afresh for each family, so a kestrel version can't carry over into the osprey
        // pass.
        HX_FLASH_VERSIONS v{};
        ASSERT_EQ(HXGetBufferFlashVersions(static_cast<HX_UINT32>(bytes.size()), bytes.data(), &v), 0u);
        // One image version is given in two forms: 4.1.23 has its minor number padded to two
        // digits in MultiBootVersion and is left unpadded in MultiBootVersionF2.
        EXPECT_STREQ(v.MultiBootVersion, "4.01.23");
        EXPECT_STREQ(v.MultiBootVersionF2, "4.1.23");
        // The same firmwareVersion fills four fields, but only the NIC one is padded here: 5.4.12
        // becomes 5.04.12.
        EXPECT_STREQ(v.NICFirmwareVersion, "5.04.12");
        EXPECT_STREQ(v.CRBInit, "5.4.12");
        EXPECT_STREQ(v.BootLoader, "5.4.12");
        EXPECT_STREQ(v.PegTune, "5.4.12");
        EXPECT_STREQ(v.NicBiosBoot, "0.0.3.5") << "format A of major 3, minor 5";
        EXPECT_STREQ(v.iSCSIBiosBoot, "3.5");
        EXPECT_STREQ(v.iSCSIEFIBoot, "0.3.5") << "format B";
        // Of the three families only the kestrel file carries the FC and FCoE components.
        if (std::string(family) == "kestrel") {
            EXPECT_STREQ(v.FCFirmwareVersion, "5.04.12");
            EXPECT_STREQ(v.FCoEFirmwareVersion, "5.04.12");
            EXPECT_STREQ(v.FCBiosBoot, "3.5");
        } else {
            EXPECT_STREQ(v.FCFirmwareVersion, "") << "a component the file lacks stays empty";
        }
    }
}

TEST(FlashVersions, BadInputGetsAClearStatus) {
    HX_FLASH_VERSIONS v{};
    const auto bad = FileBytes({{"family", "harrier"}, {"flaw", "wrong-signature"}});
    // A wrong signature gives the same status as plain noise further down, while a cut file has a
    // status of its own.
    EXPECT_EQ(HXGetBufferFlashVersions(static_cast<HX_UINT32>(bad.size()), bad.data(), &v), 25u);
    const auto cut = FileBytes({{"family", "harrier"}, {"flaw", "truncated"}});
    EXPECT_EQ(HXGetBufferFlashVersions(static_cast<HX_UINT32>(cut.size()), cut.data(), &v), 9u);
    const std::vector<std::uint8_t> noise(100, 0x5A);
    EXPECT_EQ(HXGetBufferFlashVersions(100, noise.data(), &v), 25u);
    // The same noise gave 25 with its true size, so these two results come from the argument
    // checks and not from the contents.
    EXPECT_EQ(HXGetBufferFlashVersions(0, noise.data(), &v), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetBufferFlashVersions(100, nullptr, &v), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetFileFlashVersions(&v, "/nonexistent/image.bin"), HX_STATUS_FILE_ERROR);
    EXPECT_EQ(HXGetFileFlashVersions(nullptr, "x"), HX_STATUS_INVALID_PARAMETER);
    // An image without a layout table but with a multi-boot version block.
    std::vector<std::uint8_t> mbv(0xC0002, 0xFF);
    // The block starts with four letters, copied without a terminator, and the next three bytes
    // are major, minor and patch: 3, 7 and 9 read as 3.07.09 padded and 3.7.9 unpadded. The 0xFF
    // fill elsewhere offers no layout table, which is no error but leaves the NIC version empty.
    std::memcpy(mbv.data() + 0xBFFC0, "VMBV", 4);
    mbv[0xBFFC4] = 3;
    mbv[0xBFFC5] = 7;
    mbv[0xBFFC6] = 9;
    ASSERT_EQ(HXGetBufferFlashVersions(static_cast<HX_UINT32>(mbv.size()), mbv.data(), &v), 0u);
    EXPECT_STREQ(v.MultiBootVersion, "3.07.09");
    EXPECT_STREQ(v.MultiBootVersionF2, "3.7.9");
    EXPECT_STREQ(v.NICFirmwareVersion, "");
}

TEST(FlashVersions, SupportedAdaptersAndChipRevisions) {
    UpdatePort port("vne6b42");
    ASSERT_EQ(port.problem(), "");
    const auto path = port.WriteFile({{"family", "harrier"}, {"cardType", 4},
                                      {"regions", {{{"type", 0x74}, {"chipRevision", 0x54}}, {{"type", 0x97}}}}});
    HX_SUPPORTED_ADAPTER list[2] = {};
    HX_UINT32 count = 0;
    char text[32] = {};
    // A list that is too short is filled as far as it goes and the call still succeeds. The count
    // is then the number of entries stored, not the number the file names.
    ASSERT_EQ(HXGetFlashFileSupportedAdapterInfo(path.c_str(), list, 2, &count, text, sizeof text), 0u);
    EXPECT_EQ(count, 2u) << "three functions listed, room for two";
    EXPECT_EQ(list[0].DeviceID, 0x6E22u);
    EXPECT_EQ(list[0].VendorID, 0x1F3Du);
    EXPECT_EQ(list[0].SubSystemDeviceID, 0xFFFFu);
    EXPECT_STREQ(text, "B0, 0x00, C0");
    // A null list is answered with the model status, not with the invalid parameter status used
    // for null arguments elsewhere.
    EXPECT_EQ(HXGetFlashFileSupportedAdapterInfo(path.c_str(), nullptr, 2, &count, text, sizeof text),
              HX_STATUS_MODEL_NOT_SUPPORTED);
}

class FlashVersionsOnAdapter : public testing::TestWithParam<Family> {};

TEST_P(FlashVersionsOnAdapter, TheAdapterTellsWhatWasWritten) {
    const Family& fam = GetParam();
    UpdatePort port(fam.board);
    ASSERT_EQ(port.problem(), "");
    const auto file = port.WriteFile(
        {{"family", fam.family}, {"imageVersion", "4.2.7"}, {"firmwareVersion", "6.1.3"}, {"bootVersion", "2.20"}});
    // The update has to succeed before the card is read, or the checks below would compare
    // versions this file never wrote.
    ASSERT_EQ(HXUpdateiSCSIFWv2(port.handle(), file.c_str(), HX_UPDATE_FIRMWARE, nullptr), 0u);
    HX_FLASH_VERSIONS card{};
    ASSERT_EQ(HXGetCNACardVersions(port.handle(), &card), 0u);
    EXPECT_STREQ(card.MultiBootVersion, "4.02.07") << "from the rewritten VPD";
    // Read from the adapter, the NIC version is unpadded, unlike the 5.04.12 form read from a
    // file.
    EXPECT_STREQ(card.NICFirmwareVersion, "6.1.3");
    EXPECT_STREQ(card.CRBInit, "6.1.3") << "the trailer at the component's end, not the region's";
    EXPECT_STREQ(card.BootLoader, "6.1.3");
    EXPECT_STREQ(card.PegTune, "6.1.3");
    EXPECT_STREQ(card.iSCSIBiosBoot, "2.20");
    // The call takes no buffer sizes, so the caller must provide enough room; "02.20" needs six
    // bytes with its terminator. These versions have a padded major number, where iSCSIBiosBoot
    // gives 2.20.
    char x86[16], fcode[16], efi[16];
    ASSERT_EQ(HXGetiSCSIBootVersions(port.handle(), x86, fcode, efi), 0u);
    EXPECT_STREQ(x86, "02.20");
    EXPECT_STREQ(fcode, "02.20");
    EXPECT_STREQ(efi, "02.20");
    EXPECT_EQ(HXGetCNACardVersions(port.handle(), nullptr), HX_STATUS_INVALID_PARAMETER);
}

// Googletest needs test names that are unique and made of letters, digits or underscores, so a new
// family's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Families, FlashVersionsOnAdapter, testing::ValuesIn(Families()),
                         [](const auto& info) { return std::string(info.param.family); });

}  // namespace
}  // namespace hxm::flashtest
