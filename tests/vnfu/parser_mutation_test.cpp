// Sound files with bytes changed at random (a fixed seed, a bounded count):
// every parser of the library answers with one of its statuses and never
// reads or writes outside the bytes it was given (the sanitizer build checks
// the latter).
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "sim/image/ilt_image.h"
#include "sim/image/option_rom_image.h"
#include "sim/image/vpd_image.h"
#include "vnfu/ilt.h"
#include "vnfu/option_rom.h"
#include "vnfu/vpd_update.h"

namespace hxm {
namespace {

using Bytes = std::vector<HX_UINT8>;

// Changes 1 to 8 bytes, sometimes to the values that matter most (0, 0xFF,
// large lengths), and sometimes cuts the buffer.
Bytes Mutate(const Bytes& base, std::mt19937& random, std::size_t hotPrefix) {
    // The copy keeps the sound base intact, so damage does not pile up from round to round. The
    // base must not be empty, since the modulo by the range below would then divide by zero.
    Bytes b = base;
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < changes; ++i) {
        // When a hot prefix is given, about half of the changes fall into it, so headers and
        // tables are hit far more often than an even spread over the buffer would hit them. The
        // minimum keeps the index inside a buffer shorter than the prefix.
        const std::size_t range = (random() % 2 == 0 && hotPrefix > 0) ? std::min(hotPrefix, b.size()) : b.size();
        const std::size_t at = random() % range;
        static constexpr HX_UINT8 kValues[] = {0x00, 0xFF, 0x80, 0x01, 0x7F, 0x78, 0x82};
        // Half of the new bytes come from the short list, the other half may be any byte value.
        b[at] = random() % 2 == 0 ? kValues[random() % std::size(kValues)] : static_cast<HX_UINT8>(random());
    }
    // The added 1 lets the new length run from 0 to the full size, so about one round in five is a
    // candidate for a cut, and the parsers also meet an empty buffer.
    if (random() % 5 == 0) b.resize(random() % (b.size() + 1));
    return b;
}

TEST(ParserMutation, ImageLayoutTable) {
    hxsim::image::IltPlan plan;
    // The card list is built for 0x6E22, the same device ID that the header check and the card
    // type lookup below ask for.
    plan.cardLists = hxsim::image::IltCardListsFor(0x6E22);
    plan.componentAlignment = 64;
    const std::uint8_t version[3] = {1, 2, 3};
    for (std::uint16_t type : {0x97, 0x70, 0x4F}) {
        hxsim::image::IltComponentPlan c;
        c.regionType = type;
        c.bytes = hxsim::image::BuildFirmwareComponent(128, version, static_cast<std::uint8_t>(type));
        plan.components.push_back(c);
    }
    const Bytes base = hxsim::image::BuildIltImage(plan);
    // The table length serves as the hot prefix, so about half of the changes land in the table
    // that describes the components.
    const std::size_t table = hxsim::image::IltTableLength(plan);
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = Mutate(base, random, table);
        const auto size = static_cast<HX_UINT32>(b.size());
        // Only membership in a fixed set of statuses is checked, since the outcome depends on
        // which bytes were hit. The two validators share 0, 5 and 6 but differ in the last one, 25
        // here and 26 for the chip version.
        EXPECT_TRUE((std::set<HX_UINT32>{0, 5, 6, 25}).count(vnfuValidateILTImageHeader(0x6E22, 1, 1, b.data(), size)));
        EXPECT_TRUE((std::set<HX_UINT32>{0, 5, 6, 26}).count(vnfuValidateILTChipVersion(0x58, b.data(), size)));
        // Each region listed by the damaged table is extracted into a buffer of 256 bytes, so
        // wrong offsets and sizes reach the copying code too. The buffer's size is passed along as
        // the limit.
        for (const VNFU_ILT_REGION& region : vnfuILT_Regions(b.data(), size)) {
            Bytes dest(256);
            (void)vnfuGetSpecificImageComponentInBuffer(dest.data(), 256, b.data(), size, &region);
        }
        Bytes copy(b.size() + 64);
        (void)UdpateTimeStamp(copy.data(), static_cast<HX_UINT32>(copy.size()), b.data(), size);
        (void)ILT_HarrierCardTypeList_GetMyCardTypeFromCardList(b.data(), size, 0x6E22, 1, 1);
    }
}

TEST(ParserMutation, BootCodeChain) {
    const Bytes base =
        hxsim::image::BuildBootRomChain(hxsim::image::BootRomChainPlan(0x6E22, 0x0100, 0x42), true, 0x1800);
    // The device and subsystem values match the plan of the chain above, so an undamaged header
    // fits this adapter.
    const VNFU_ADAPTER_IDENTITY adapter{0x6E22, 0x0100, 0x1F3D, "VNE6B42"};
    std::mt19937 random(777);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = Mutate(base, random, 0x80);
        const auto size = static_cast<HX_UINT32>(b.size());
        VNFU_COMPONENT_VERSIONS versions{};
        (void)ValidateiSCSIPciHeaders(b.data(), size, adapter);
        EXPECT_TRUE((std::set<HX_UINT32>{0, 3, 4}).count(vnfuGetImageBootVersions(b.data(), size, &versions, 1)));
        (void)FindFLTLocator(b.data(), size);
        // These calls take a writable buffer, so they work on a copy. The second gets what the
        // first left behind, while the mutated bytes stay as they are for the last call below.
        Bytes patched = b;
        (void)UpdateAllPciHeaders(patched.data(), size, adapter, random() % 2 == 0);
        (void)vnfuPreserveKCPDefaults(patched.data(), size, base.data(), static_cast<HX_UINT32>(base.size()), 0x1800);
        Bytes fresh = base;  // a sound new component with the broken bytes as the flash copy
        (void)vnfuPreserveKCPDefaults(fresh.data(), static_cast<HX_UINT32>(fresh.size()), b.data(), size, 0x1800);
    }
}

TEST(ParserMutation, Vpd) {
    hxsim::image::VpdContents contents;
    contents.identifier = "ADAPTER";
    // The VA field carries its version behind FFV, which gives the embedded tag search something
    // to find whenever the mutation spares it.
    contents.readOnly = {{"PN", "PN-1"}, {"V3", "01.02.03"}, {"VA", "FFV01.02.03"}};
    contents.readWrite = {{"YA", "tag"}};
    contents.size = 128;
    const Bytes base = hxsim::image::BuildVpd(contents).value();
    std::mt19937 random(4242);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = Mutate(base, random, 64);
        const auto size = static_cast<HX_UINT32>(b.size());
        // Zeroing the structure makes the entry count below meaningful even when the parser gives
        // up early, because its status is ignored here.
        HX_VPD_INFO_V2 info{};
        (void)vnfuGetVPDInfoFromBuf(b.data(), size, &info);
        EXPECT_LE(info.NumEntries, 30u);
        char keyword[3];
        (void)vnfuFindEmbeddedFFVTag(b.data(), size, keyword);
        // This call comes last because it may rewrite the buffer. The new text has eight
        // characters like the original 01.02.03, so a round that spares V3 and the structure
        // around it can also take the success path.
        EXPECT_TRUE((std::set<HX_UINT32>{0, 13, 15, 16}).count(UpdateVpdField(b.data(), size, "V3", "05.04.12", 8)));
    }
}

}  // namespace
}  // namespace hxm
