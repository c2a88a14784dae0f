// Boot code chains: the maker's chains and real iPXE ROMs accepted with their
// versions, broken chains refused, patching with the adapter's identity, the
// boot settings carried over from the flash copy, and checksum bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ground/le.h"
#include "sim/image/option_rom_image.h"
#include "vnfu/option_rom.h"
#include "vnfu/vnfu_status.h"
#include "vnfu_trace.h"

namespace hxm {
namespace {

using hxsim::image::BootRomChainPlan;
using hxsim::image::BootRomPlan;
using hxsim::image::BuildBootRomChain;
using hxsim::image::BuildBootRomImage;
using test::VnfuTraceLines;

using Bytes = std::vector<HX_UINT8>;

// The fields are, in order, device ID, subsystem ID, subsystem vendor ID and model name, as the
// patching test shows by reading them back from the image. The first two match what MakerChain
// builds with, so an unchanged chain validates against this adapter without being patched first.
const VNFU_ADAPTER_IDENTITY kAdapter{0x6E22, 0x0100, 0x1F3D, "VNE6B42"};

Bytes MakerChain(bool locator = true, std::size_t componentSize = 0) {
    return BuildBootRomChain(BootRomChainPlan(0x6E22, 0x0100, 0x42), locator, componentSize);
}

HX_UINT32 Size(const Bytes& b) { return static_cast<HX_UINT32>(b.size()); }

// The ROMs of the ipxe-qemu package: legacy images alone, and legacy with EFI.
std::vector<std::filesystem::path> IpxeRoms() {
    // The error_code overload yields an empty range when the directory is missing instead of
    // throwing, so the caller sees an empty list and can fail with its own message. Directory
    // order is unspecified, hence the sort, which keeps the order of the runs stable.
    std::vector<std::filesystem::path> roms;
    const std::filesystem::path dir = "/usr/lib/ipxe/qemu";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.path().extension() == ".rom") roms.push_back(entry.path());
    }
    std::sort(roms.begin(), roms.end());
    return roms;
}

Bytes ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened comes back as an empty vector, not as an error; the caller's
    // size check catches that before any header offset is read.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OptionRom, MakersChainValidatesAndReportsItsVersions) {
    for (bool locator : {true, false}) {
        SCOPED_TRACE(locator);
        Bytes chain = MakerChain(locator, 0x8000);
        // The capture has to exist before the calls whose lines are looked up in it, and each pass
        // gets a fresh one so that lines from the pass with a locator cannot satisfy the pass
        // without.
        VnfuTraceLines trace;
        EXPECT_TRUE(ValidateiSCSIPciHeaders(chain.data(), Size(chain), kAdapter));
        EXPECT_EQ(FindFLTLocator(chain.data(), Size(chain)).has_value(), locator);
        if (locator) {
            EXPECT_TRUE(trace.Has("ValidateFLTLocator: FLTDS OK!"));
        }
        VNFU_COMPONENT_VERSIONS v{};
        ASSERT_EQ(vnfuGetImageBootVersions(chain.data(), Size(chain), &v, VNFU_BOOT_ISCSI), 0u);
        // Index 0 holds the major and index 1 the minor number. The trace prints them in decimal,
        // the minor with two digits, so 0x31 and 0x05 appear as 49.05 further down.
        EXPECT_EQ(v.boot[VNFU_BOOT_ISCSI][VNFU_BOOT_X86][0], 0x31);
        EXPECT_EQ(v.boot[VNFU_BOOT_ISCSI][VNFU_BOOT_X86][1], 0x05);
        EXPECT_EQ(v.boot[VNFU_BOOT_ISCSI][VNFU_BOOT_FCODE][0], 2);
        EXPECT_EQ(v.boot[VNFU_BOOT_ISCSI][VNFU_BOOT_EFI][1], 9);
        // Only the row of the boot kind passed in may be filled; the NIC row keeps the zero it was
        // initialised with.
        EXPECT_EQ(v.boot[VNFU_BOOT_NIC][VNFU_BOOT_X86][0], 0);
        EXPECT_TRUE(trace.Has("vnfuGetImageBootVersions: ISCSI Bios Version : 49.05"));
        EXPECT_TRUE(trace.Has("vnfuGetImageBootVersions: IsThisLastImage TRUE. LAST IMAGE."));
    }
}

// One way to damage a good chain: the edit made on a fresh copy, and the trace text that shows the
// chain was refused for the intended reason.
struct BrokenChain {
    const char* name;
    std::function<void(Bytes&)> change;
    const char* trace;
};

// Makes the image at `start` sum to zero again through its last byte.
void Rebalance(Bytes& b, std::size_t start, std::size_t length) {
    // Adds all bytes but the last modulo 256 and stores the negated sum there. If the others add
    // up to 0x35, the last byte becomes 0xCB and the total is 0x100, which is 0 in eight bits. A
    // length of at least 1 is required.
    HX_UINT8 sum = 0;
    for (std::size_t i = start; i + 1 < start + length; ++i) sum = static_cast<HX_UINT8>(sum + b[i]);
    b[start + length - 1] = static_cast<HX_UINT8>(0u - sum);
}

TEST(OptionRom, BrokenChainsAreRefused) {
    const Bytes base = MakerChain(true);
    // Layout of the built chain in 512-byte units: x86 takes units 0 to 3, FCode 4 and 5, EFI 6 to
    // 8, and the locator starts at unit 9. A change to the built image sizes must be followed here
    // and in the other tests that use 4 * 512 and 6 * 512.
    const std::size_t x86 = 0, fcode = 4 * 512, efi = 6 * 512, locator = 9 * 512;
    const std::size_t pcir = hxsim::image::kBootRomPcirOffset;
    // The identity cases rebalance the edited image, as otherwise the checksum would be off as
    // well and the expected ID error might not be the one reported. The checksum cases leave the
    // sum wrong on purpose. For the size byte past the image, 5 units are 2560 bytes while the x86
    // image has 2048. For the overlong image, 40 units from offset 3072 would end at 23552, beyond
    // the component.
    const std::vector<BrokenChain> cases = {
        {"no image marked last", [&](Bytes& b) { b[efi + pcir + 0x15] = 0; Rebalance(b, efi, 3 * 512); },
         "Last Image not found"},
        {"image length 0", [&](Bytes& b) { StoreLe16(b.data(), fcode + pcir + 0x10, 0); }, "Last Image not found"},
        {"image longer than the component",
         [&](Bytes& b) { StoreLe16(b.data(), efi + pcir + 0x10, 40); }, "Last Image not found"},
        {"component cut inside the last image", [&](Bytes& b) { b.resize(efi + 700); }, "Last Image not found"},
        {"x86 checksum off", [&](Bytes& b) { b[x86 + 0x300] ^= 1; }, "ERROR_MISMATCH_CHECKSUM"},
        {"EFI checksum off", [&](Bytes& b) { b[efi + 0x250] ^= 1; }, "ERROR_MISMATCH_CHECKSUM"},
        {"FCode checksum off", [&](Bytes& b) { b[fcode + 0x210] ^= 1; }, "ERROR_MISMATCH_CHECKSUM"},
        {"x86 size byte 0", [&](Bytes& b) { b[x86 + 2] = 0; }, "ERROR_MISMATCH_CHECKSUM"},
        {"x86 size byte past the image", [&](Bytes& b) { b[x86 + 2] = 5; }, "ERROR_MISMATCH_CHECKSUM"},
        {"EFI for another subsystem",
         [&](Bytes& b) { StoreLe16(b.data(), efi + 0x10, 0x0999); Rebalance(b, efi, 3 * 512); }, "ERROR_INVALID_SSID"},
        {"FCode for another chip", [&](Bytes& b) { b[fcode + 0x0E] = 0x53; Rebalance(b, fcode, 2 * 512); },
         "ERROR_INVALID_SSID"},
        {"no 55 AA", [&](Bytes& b) { b[fcode] = 0; }, "Last Image not found"},
        {"no PCIR", [&](Bytes& b) { b[x86 + pcir] = 'X'; }, "Last Image not found"},
        {"PCIR pointer outside the image", [&](Bytes& b) { StoreLe16(b.data(), efi + 0x18, 0x7F00); }, "Last Image not found"},
        {"device ID 2", [&](Bytes& b) { StoreLe16(b.data(), fcode + pcir + 6, 2); }, "Last Image not found"},
        {"code type 4", [&](Bytes& b) { b[efi + pcir + 0x14] = 4; }, "Last Image not found"},
        {"locator sum off", [&](Bytes& b) { b[locator + 9] ^= 0x10; }, "ValidateFLTLocator: Checksum Failed!"},
        {"locator signature off", [&](Bytes& b) { b[locator + 1] = 'X'; }, "ValidateFLTLocator: Signature Match Failed!"},
    };
    for (const BrokenChain& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes chain = base;
        c.change(chain);
        VnfuTraceLines trace;
        EXPECT_FALSE(ValidateiSCSIPciHeaders(chain.data(), Size(chain), kAdapter));
        // A refusal alone is not enough: without this line a case could pass because some other
        // check tripped first.
        EXPECT_TRUE(trace.Has(c.trace));
    }
    // A PA-RISC image has no version slot.
    Bytes risc = base;
    risc[fcode + pcir + 0x14] = kRomCodePaRisc;
    VNFU_COMPONENT_VERSIONS v{};
    // The status tells the failures apart: 4 for a code type without a slot, 3 for a buffer of 100
    // bytes, which is less than one 512-byte unit, and 2 for a boot kind of 9 even though the
    // chain itself is good.
    EXPECT_EQ(vnfuGetImageBootVersions(risc.data(), Size(risc), &v, VNFU_BOOT_FC), 4u);
    EXPECT_EQ(vnfuGetImageBootVersions(base.data(), 100, &v, VNFU_BOOT_FC), 3u);
    EXPECT_EQ(vnfuGetImageBootVersions(base.data(), Size(base), &v, 9), 2u);
}

TEST(OptionRom, RealIpxeChainsAreAcceptedWithTheirVersions) {
    const std::vector<std::filesystem::path> roms = IpxeRoms();
    // Without this stop an empty list would skip the loop and the test would pass having checked
    // nothing.
    ASSERT_FALSE(roms.empty()) << "the ipxe-qemu package is not installed (scripts/setup-deps)";
    const VNFU_ADAPTER_IDENTITY nic{0x6E20, 0x0100, 0x1F3D, "VNE6B42"};
    for (const auto& path : roms) {
        SCOPED_TRACE(path.filename().string());
        const Bytes rom = ReadFile(path);
        ASSERT_GT(rom.size(), 512u);
        // What the file says, read here apart from the library.
        const std::size_t pcir = LoadLe16(rom.data(), 0x18);
        const HX_UINT16 revision = LoadLe16(rom.data(), pcir + 0x12);
        // Bit 7 of the indicator byte marks the last image. When it is clear on the first image
        // another one follows, which in this package is the EFI image.
        const bool hasEfi = (rom[pcir + 0x15] & 0x80) == 0;

        EXPECT_TRUE(ValidateNICPciHeaders(rom.data(), Size(rom), nic));
        EXPECT_TRUE(ValidateNICPartitionHeaders(rom.data(), Size(rom), 0x6E20));
        std::vector<VNFU_PCI_IMAGE> images;
        HX_UINT32 end = 0;
        ASSERT_TRUE(vnfuWalkRomChain(rom.data(), Size(rom), &images, &end));
        EXPECT_EQ(images.size(), hasEfi ? 2u : 1u);
        // The walk has to end exactly at the end of the file, so the sum of the image lengths is
        // checked along with their number.
        EXPECT_EQ(end, rom.size());
        EXPECT_EQ(images[0].codeType, kRomCodeX86);
        if (hasEfi) {
            EXPECT_EQ(images[1].codeType, kRomCodeEfi);
        }
        VNFU_COMPONENT_VERSIONS v{};
        ASSERT_EQ(vnfuGetImageBootVersions(rom.data(), Size(rom), &v, VNFU_BOOT_NIC), 0u);
        // The revision word splits into major in the high byte and minor in the low byte: 0x0102
        // would be reported as 1 and 2.
        EXPECT_EQ(v.boot[VNFU_BOOT_NIC][VNFU_BOOT_X86][0], revision >> 8);
        EXPECT_EQ(v.boot[VNFU_BOOT_NIC][VNFU_BOOT_X86][1], revision & 0xFF);

        // In a boot region: erased bytes after it, no locator.
        Bytes region = rom;
        // Adds 16 KB of 0xFF behind the ROM. The walk must stop at the image marked last, since
        // the bytes after it have no header to go on from.
        region.resize(rom.size() + 0x4000, 0xFF);
        EXPECT_FALSE(FindFLTLocator(region.data(), Size(region)));
        EXPECT_TRUE(ValidateNICPciHeaders(region.data(), Size(region), nic));
        // The NIC chain is written as it is.
        EXPECT_EQ(UpdateAllPciHeaders(region.data(), Size(region), nic, true), 0u);
        EXPECT_TRUE(std::equal(rom.begin(), rom.end(), region.begin()));

        // Broken copies of the real file.
        Bytes zero = rom;
        // The walk moves on by the image length, so a length of 0 would leave it standing on the
        // same image if it were accepted.
        StoreLe16(zero.data(), pcir + 0x10, 0);
        EXPECT_FALSE(ValidateNICPciHeaders(zero.data(), Size(zero), nic));
        // Dropping the final 512 bytes leaves the headers intact, but the last image now claims
        // more bytes than are there.
        Bytes cut(rom.begin(), rom.end() - 512);
        EXPECT_FALSE(ValidateNICPciHeaders(cut.data(), Size(cut), nic));
        Bytes off = rom;
        // A single flipped bit inside the last image must spoil its checksum. That image is x86 in
        // a legacy-only ROM and EFI in a combined one, so both kinds are covered.
        off[images.back().offset + 0x400] ^= 0x01;
        EXPECT_FALSE(ValidateNICPciHeaders(off.data(), Size(off), nic));
    }
}

TEST(OptionRom, X86ChecksumStaysInsideTheImage) {
    BootRomPlan plan;
    // 0x80 units of 512 bytes make 0x10000 bytes, one more than 16 bits can hold; a length kept in
    // a 16-bit variable would wrap to 0.
    plan.units = 0x80;  // 64 KB
    plan.last = true;
    Bytes chain = BuildBootRomImage(plan);
    // The 64 bytes of 0x77 behind the image act as a guard: summing or writing beyond the image
    // would bring them into play.
    chain.resize(0x10000 + 64, 0x77);
    chain[0x8000] ^= 0x5A;
    // With false the function only checks and reports the broken sum; with true, on the next line,
    // it repairs the image so that it sums to zero.
    EXPECT_FALSE(vnfuComputeChecksum(false, chain.data(), Size(chain)));
    ASSERT_TRUE(vnfuComputeChecksum(true, chain.data(), Size(chain)));
    EXPECT_EQ(chain[0x10000], 0x77);
    HX_UINT8 sum = 0;
    for (std::size_t i = 0; i < 0x10000; ++i) sum = static_cast<HX_UINT8>(sum + chain[i]);
    EXPECT_EQ(sum, 0);
    // A size byte beyond the image's bytes, or 0, is never used.
    EXPECT_FALSE(vnfuComputeChecksum(true, chain.data(), 0x10000 - 1));
    chain[2] = 0;
    EXPECT_FALSE(vnfuComputeChecksum(true, chain.data(), Size(chain)));
}

TEST(OptionRom, PatchingWritesTheAdaptersIdentityIntoTheMakersImages) {
    std::vector<BootRomPlan> plans = BootRomChainPlan(0x6E22, 0x0100, 0x42);
    plans[0].commonModel = true;
    Bytes chain = BuildBootRomChain(plans, true, 0x4000);
    // Same device ID as the built chain, so the hardware type is known, but a different subsystem,
    // vendor and an overlong model name, so that each patched field can be told from its old
    // value.
    const VNFU_ADAPTER_IDENTITY other{0x6E22, 0x0222, 0x1234, "VNE6B42-LONG-MODEL-NAME"};
    VnfuTraceLines trace;
    ASSERT_EQ(UpdateiSCSIPciHeaders(chain.data(), Size(chain), other), 0u);
    EXPECT_TRUE(trace.Has("UpdateiSCSIPciHeaders: Last Image Udpated"));
    EXPECT_EQ(LoadLe16(chain.data(), kX86Svid), 0x1234);
    EXPECT_EQ(LoadLe16(chain.data(), kX86DeviceId), 0x6E22);
    EXPECT_EQ(chain[kX86HardwareCode], 0x42);
    // The 23-character name is cut to its first 18. Building the string reads up to a zero byte,
    // so the comparison also proves that a terminator follows the cut name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chain.data() + kX86ModelName)), "VNE6B42-LONG-MODEL");
    EXPECT_EQ(LoadLe16(chain.data(), 6 * 512 + kEfiSsid), 0x0222);
    EXPECT_EQ(LoadLe16(chain.data(), 4 * 512 + kFCodeSsid), 0x0222);
    // Validation refuses a wrong checksum, so success here shows the sums were corrected after the
    // IDs were written. The old adapter is now turned away because its subsystem ID 0x0100 no
    // longer matches 0x0222.
    EXPECT_TRUE(ValidateiSCSIPciHeaders(chain.data(), Size(chain), other));
    EXPECT_FALSE(ValidateiSCSIPciHeaders(chain.data(), Size(chain), kAdapter));

    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        VNFU_ADAPTER_IDENTITY adapter;
        HX_UINT32 status;
    };
    // The first case leaves the chain untouched, so its status can come only from the adapter. The
    // third breaks the FCode header at unit 4, behind a good x86 image, and must give the same
    // status as a broken first image.
    const std::vector<Case> cases = {
        {"unknown hardware type", [](Bytes&) {}, {0x6E99, 1, 1, "X"}, VNFU_STATUS_IMAGE_VALIDATION},
        {"first image not valid", [](Bytes& b) { b[0] = 0; }, kAdapter, VNFU_STATUS_ISCSI_BOOT_REGION},
        {"later image not valid", [](Bytes& b) { b[4 * 512] = 0; }, kAdapter, VNFU_STATUS_ISCSI_BOOT_REGION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = MakerChain();
        c.change(b);
        EXPECT_EQ(UpdateiSCSIPciHeaders(b.data(), Size(b), c.adapter), c.status);
    }
    VnfuTraceLines unknown;
    Bytes b = MakerChain();
    UpdateAllPciHeaders(b.data(), Size(b), {0x6E99, 1, 1, "X"}, false);
    EXPECT_TRUE(unknown.Has("vnfuUpdateImage: Unknown hardware type (KCP6E99)!"));
}

Bytes SettingsBlock(HX_UINT8 seed) {
    Bytes block(512);
    // Bytes climb by 3 and wrap at 256. Blocks made from seeds 9 and 1 differ by 8 at each
    // position, so a block that was not copied over cannot match by chance.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<HX_UINT8>(seed + i * 3);
    return block;
}

TEST(OptionRom, BootSettingsComeOverFromTheFlashCopy) {
    std::vector<BootRomPlan> flashPlans = BootRomChainPlan(0x6E22, 0x0100, 0x42);
    flashPlans[0].settings = SettingsBlock(9);
    flashPlans[0].ssvid = 0x5555;
    const Bytes flash = BuildBootRomChain(flashPlans, true, 0x4000);
    std::vector<BootRomPlan> newPlans = BootRomChainPlan(0x6E22, 0x0100, 0x42);
    newPlans[0].settings = SettingsBlock(1);
    newPlans[0].revisionMinor = 6;
    Bytes component = BuildBootRomChain(newPlans, true, 0x4000);

    ASSERT_EQ(vnfuPreserveKCPDefaults(component.data(), Size(component), flash.data(), Size(flash), 0x4000), 0);
    const std::size_t block = hxsim::image::kBootRomSettingsMarker + 2;
    EXPECT_TRUE(std::equal(flash.begin() + block, flash.begin() + block + 512, component.begin() + block));
    EXPECT_EQ(LoadLe16(component.data(), kX86Svid), 0x5555);
    // The copied settings and vendor ID change the x86 image's bytes, so its checksum must have
    // been renewed; this call only checks, over the four units of that image.
    EXPECT_TRUE(vnfuComputeChecksum(false, component.data(), 4 * 512));
    EXPECT_EQ(component[hxsim::image::kBootRomPcirOffset + 0x12], 6);  // the new image's own revision stays

    // The flash copy has the block, the new image has none: written unchanged.
    newPlans[0].settings.reset();
    Bytes plain = BuildBootRomChain(newPlans, true, 0x4000);
    const Bytes before = plain;
    // The vendor ID is carried over too, as the 0x5555 above shows. Setting it to 0x1F3D keeps
    // that copy from altering the new image, so the whole component can be compared byte for byte.
    flashPlans[0].ssvid = 0x1F3D;
    const Bytes flashSameSvid = BuildBootRomChain(flashPlans, true, 0x4000);
    ASSERT_EQ(vnfuPreserveKCPDefaults(plain.data(), Size(plain), flashSameSvid.data(), Size(flashSameSvid), 0x4000),
              0);
    EXPECT_EQ(plain, before);

    // A marker so near the image's end that the block would run past it.
    Bytes late = MakerChain();
    // The marker starts 100 bytes before the end of the x86 image, far too close for a 512-byte
    // block. The six characters go in without a terminating zero.
    std::memcpy(late.data() + 4 * 512 - 100, "MEKCP ", 6);
    Bytes lateBefore = late;
    EXPECT_EQ(vnfuPreserveKCPDefaults(late.data(), Size(late), flash.data(), Size(flash), 0x4000), 0);
    // Compares the 98 bytes from the marker on and leaves out the last two of the image, because
    // the final byte balances the checksum and may be rewritten.
    EXPECT_TRUE(std::equal(lateBefore.begin() + 4 * 512 - 100, lateBefore.begin() + 4 * 512 - 2,
                           late.begin() + 4 * 512 - 100));
    // An image larger than the region, or one of length 0: -1.
    EXPECT_EQ(vnfuPreserveKCPDefaults(component.data(), Size(component), flash.data(), Size(flash), 1024), -1);
    Bytes zero = component;
    StoreLe16(zero.data(), hxsim::image::kBootRomPcirOffset + 0x10, 0);
    EXPECT_EQ(vnfuPreserveKCPDefaults(zero.data(), Size(zero), flash.data(), Size(flash), 0x4000), -1);
}

TEST(OptionRom, ChainWalksNeverReadPastTheBytes) {
    const Bytes chain = MakerChain(true);
    // Starts with an empty buffer and grows by 7 bytes, an odd step, so that the cuts fall at
    // shifting places inside headers and images and not just on 512-byte borders. Results are
    // ignored: the test passes if the calls return without a fault.
    for (std::size_t size = 0; size <= chain.size(); size += 7) {
        Bytes prefix(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(size));
        VNFU_COMPONENT_VERSIONS v{};
        (void)ValidateiSCSIPciHeaders(prefix.data(), Size(prefix), kAdapter);
        (void)vnfuGetImageBootVersions(prefix.data(), Size(prefix), &v, VNFU_BOOT_ISCSI);
        (void)FindFLTLocator(prefix.data(), Size(prefix));
        (void)UpdateAllPciHeaders(prefix.data(), Size(prefix), kAdapter, false);
        // A complete chain plays the flash copy while the component is cut short. The region size
        // of 0x10000 is larger than both buffers, so the byte counts passed in have to set the
        // limit. The copy is renewed in each round.
        Bytes copy = chain;
        (void)vnfuPreserveKCPDefaults(prefix.data(), Size(prefix), copy.data(), Size(copy), 0x10000);
    }
}

}  // namespace
}  // namespace hxm
