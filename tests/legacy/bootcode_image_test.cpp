// Boot code images and files: header values, the fit check, the header chain
// check, checksums and the rewrite passes, on sound and malformed chains.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ground/le.h"
#include "legacy/bootcode_image.h"
#include "legacy_fixture.h"
#include "sim/image/bootcode_chain.h"

namespace hxm::legacytest {
namespace {

using hxsim::image::BuildBootcodeVariant;
using hxsim::image::BuildRomChain;
using hxsim::image::BuildRomImage;
using hxsim::image::Gen1ChainPlan;
using hxsim::image::RomImagePlan;

// Checks the boot code routines on chains built in memory, with an entry that supplies a model
// number in place of a simulated port. Chains come from named variants or from plans with one
// field bent, and Values and Images take results apart so that single images can be compared.
// Where a routine has both a file and a memory form, the two are held to the same answer. The
// rewrite passes return 1 when something changed, 0 when nothing did and another value on failure,
// so their status is compared exactly and not just against 0.
constexpr HX_UINT32 kMinusOne = kBootcodeNotHeader;

Bytes Variant(const char* name, std::uint16_t model) {
    auto bytes = BuildBootcodeVariant(name, model);
    // Reports an unknown name at once. The empty bytes returned then would otherwise pass for a
    // malformed chain, which several tests expect to be refused.
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes.value_or(Bytes{});
}

// The record keeps pointers into the image and does not copy it, so the image must outlive any use
// of pBootcodeHdr or pPciData. By default only as many bytes are offered as a header read from an
// adapter delivers; pass the full size to reach fields further in.
HX_BOOTCODE_HDR_VALS Values(const Bytes& image, HX_UINT32 bytes = kBootcodeHeaderReadSize) {
    HX_BOOTCODE_HDR_VALS v;
    EXPECT_EQ(vnutil_getBootcodeHeaderVals(0, image.data(), std::min<HX_UINT32>(bytes, image.size()), &v), 0u);
    return v;
}

// The images of a chain, split by their length fields.
std::vector<Bytes> Images(const Bytes& chain) {
    std::vector<Bytes> out;
    // The PCIR pointer takes the two bytes at 0x18 and 0x19, so at least 0x1A bytes must be left
    // before it is read.
    for (std::size_t at = 0; at + 0x1A <= chain.size();) {
        const std::size_t pcir = LoadLe16(chain.data(), at + 0x18);
        // The length field counts units of 512 bytes: 16 units make an image of 8192.
        const std::size_t length = LoadLe16(chain.data(), at + pcir + 0x10) * 512u;
        out.emplace_back(chain.begin() + at, chain.begin() + at + length);
        // Bit 0x80 marks the last image. Stopping here keeps filler behind the chain from being
        // taken for another image.
        if (chain[at + pcir + 0x15] & 0x80) break;
        at += length;
    }
    return out;
}

TEST(BootcodeHeaderValues, ReadsTheRomHeaderAndPciDataStructure) {
    RomImagePlan plan;
    plan.codeType = 3;
    plan.deviceId = 0x6132;
    plan.vendorId = 0x1F3D;
    plan.lengthUnits = 12;
    plan.revisionMajor = 0x04;
    plan.revisionMinor = 0x07;
    plan.last = true;
    plan.pcirOffset = 0x38;
    const Bytes image = BuildRomImage(plan);
    const auto v = Values(image);
    // The record points into the caller's buffer, which these two addresses prove.
    EXPECT_EQ(v.pBootcodeHdr, image.data());
    EXPECT_EQ(v.pPciData, image.data() + 0x38);
    EXPECT_EQ(v.ImageLength, 12u * 512);
    EXPECT_EQ(v.VendorID, 0x1F3D);
    EXPECT_EQ(v.DeviceID, 0x6132);
    EXPECT_EQ(v.CodeType, 3);
    EXPECT_EQ(v.RevisionMajor, 0x04);
    EXPECT_EQ(v.RevisionMinor, 0x07);
    // The last flag of the plan appears as bit 0x80 of the indicator.
    EXPECT_EQ(v.Indicator, 0x80);
}

TEST(BootcodeHeaderValues, RefusesHeadersThatCannotBeWalked) {
    struct Case {
        const char* name;
        Bytes header;
        HX_UINT32 bytes;
        HX_UINT32 expected;
    };
    RomImagePlan farPcir;
    // 0x70 + 0x16 = 0x86, that is 134 bytes, against the 120 on offer.
    farPcir.pcirOffset = 0x70;  // PCIR + 0x16 beyond the 120 bytes of a header read
    RomImagePlan zero;
    zero.lengthUnits = 0;
    zero.builtSize = 1024;
    Bytes badSig = BuildRomImage({});
    badSig[0] = 0x56;
    // The two-byte case still has its 55 AA but lacks the pointer at 0x18. The empty case uses a
    // one-byte buffer so that the pointer is not null and the length of 0 is what gets judged;
    // null has its own status below.
    const Case cases[] = {
        {"no 55 AA", badSig, 120, kMinusOne},
        {"PCIR outside the header", BuildRomImage(farPcir), 120, kMinusOne},
        {"zero length", BuildRomImage(zero), 120, kMinusOne},
        {"two bytes only", BuildRomImage({}), 2, kMinusOne},
        {"empty", Bytes(1, 0), 0, kMinusOne},
    };
    for (const auto& c : cases) {
        HX_BOOTCODE_HDR_VALS v;
        // A marker value that shows whether a refused header has touched the record.
        v.ImageLength = 0xABCD;
        EXPECT_EQ(vnutil_getBootcodeHeaderVals(0, c.header.data(), c.bytes, &v), c.expected) << c.name;
        EXPECT_EQ(v.ImageLength, 0xABCDu) << c.name << ": the record is left as it was";
    }
    HX_BOOTCODE_HDR_VALS v;
    EXPECT_EQ(vnutil_getBootcodeHeaderVals(0, nullptr, 120, &v), HX_STATUS_INVALID_PARAMETER);
    // The same far PCIR is fine once the whole image is at hand.
    const Bytes whole = BuildRomImage(farPcir);
    EXPECT_EQ(vnutil_getBootcodeHeaderVals(0, whole.data(), static_cast<HX_UINT32>(whole.size()), &v), 0u);
}

// Strict adds the device and level checks to the code type check. The level counts only for a 6122
// x86 image on a 6132, where 0x68 passes and 0x67 does not; EFI images pass at level 0. With model
// 0 there is nothing to compare with, so even strict looks at the type alone.
TEST(BootcodeFitCheck, JudgesCodeTypeDeviceAndLevelAgainstTheAdapter) {
    struct Case {
        HX_UINT32 model;
        std::uint8_t codeType;
        std::uint16_t deviceId;
        std::uint8_t level;
        bool strict;
        HX_UINT32 expected;
    };
    const Case cases[] = {
        {0x6110, 0, 0x6110, 0x70, true, 0},                               // x86 for the adapter
        {0x6110, 0, 0x6122, 0x70, true, HX_STATUS_WRONG_BOOTCODE_TYPE},   // x86 for another model
        {0x6132, 0, 0x6122, 0x70, true, 0},                               // 6122 image of a level a 6132 runs
        {0x6132, 0, 0x6122, 0x68, true, 0},                               // the lowest such level
        {0x6132, 0, 0x6122, 0x67, true, HX_STATUS_WRONG_BOOTCODE_TYPE},   // level too low
        {0x6132, 0, 0x6110, 0x70, true, HX_STATUS_WRONG_BOOTCODE_TYPE},   // only 6122 images may
        {0x6122, 0, 0x6132, 0x70, true, HX_STATUS_WRONG_BOOTCODE_TYPE},
        {0x6122, 3, 0x61FF, 0x00, true, 0},                               // EFI for every model
        {0x6122, 3, 0x6122, 0x00, true, 0},
        {0x6122, 3, 0x6110, 0x00, true, HX_STATUS_WRONG_BOOTCODE_TYPE},
        {0x6122, 1, 0x61FF, 0x00, true, HX_STATUS_WRONG_BOOTCODE_TYPE},   // FCode never fits
        {0x6122, 1, 0x6122, 0x00, true, HX_STATUS_WRONG_BOOTCODE_TYPE},
        {0x6122, 0, 0x6110, 0x70, false, 0},                              // without strict: type only
        {0x6122, 1, 0x6122, 0x00, false, HX_STATUS_WRONG_BOOTCODE_TYPE},
        {0, 0, 0x1234, 0x00, true, 0},                                    // no model: type only
    };
    for (const auto& c : cases) {
        // The entry is made anew for each case because the check takes the model from the adapter
        // handle, not from an argument.
        ModelOnlyEntry entry(c.model);
        RomImagePlan plan;
        plan.codeType = c.codeType;
        plan.deviceId = c.deviceId;
        plan.level = c.level;
        const Bytes image = BuildRomImage(plan);
        const auto v = Values(image);
        EXPECT_EQ(vnutil_checkBootcodeHeaderVals(entry.handle(), &v, c.strict), c.expected)
            << std::hex << "model " << c.model << " type " << int(c.codeType) << " device " << c.deviceId
            << " level " << int(c.level);
    }
}

// Both records point at the same complete image, yet the answers differ, so the check has to
// respect the number of bytes the record was filled from. A level it cannot see must not let an
// image through.
TEST(BootcodeFitCheck, ALevelByteBeyondTheHeaderBytesCountsAsTooLow) {
    ModelOnlyEntry entry(0x6132);
    RomImagePlan plan;
    plan.deviceId = 0x6122;
    plan.level = 0x70;
    plan.pcirOffset = 0x40;  // PCIR + 0x3C = 0x7C, past the 120 bytes read
    const Bytes image = BuildRomImage(plan);
    const auto header = Values(image, 120);
    EXPECT_EQ(vnutil_checkBootcodeHeaderVals(entry.handle(), &header, true), HX_STATUS_WRONG_BOOTCODE_TYPE);
    const auto whole = Values(image, static_cast<HX_UINT32>(image.size()));
    EXPECT_EQ(vnutil_checkBootcodeHeaderVals(entry.handle(), &whole, true), 0u);
}

// Chains whose first image never fits, so the walk has to go on to the rest.
Bytes FcodeFirst(std::vector<RomImagePlan> tail) {
    RomImagePlan fcode;
    fcode.codeType = 1;
    fcode.deviceId = 0x61FF;
    tail.insert(tail.begin(), fcode);
    return BuildRomChain(tail);
}

TEST(BootcodeChainCheck, WalksFilesAndMemoryToTheFirstImageThatFits) {
    RomImagePlan efi;
    efi.codeType = 3;
    efi.deviceId = 0x61FF;
    efi.last = true;
    RomImagePlan efiZero = efi;
    // The header says 0 while 4096 bytes are present: a walk that trusted the field would stay at
    // the same image for ever.
    efiZero.lengthUnits = 0;
    efiZero.builtSize = 4096;
    RomImagePlan efiPastEnd = efi;
    efiPastEnd.builtSize = efi.lengthUnits * 512u;
    // The image is built at its normal size, but its header claims 40 * 512 = 20480 bytes.
    // Starting at 4096, it would end at 24576 in a chain of 8192.
    efiPastEnd.lengthUnits = 40;
    RomImagePlan efiOtherModel = efi;
    efiOtherModel.deviceId = 0x6110;
    RomImagePlan efiNotLast = efiOtherModel;
    // Made from the plan for another model on purpose: an image that fits would end the walk
    // before the missing last bit could matter.
    efiNotLast.last = false;
    Bytes truncated = FcodeFirst({efi});
    // Cuts into the body of the second image and leaves its header whole, so only the length check
    // can notice.
    truncated.resize(truncated.size() - 700);
    Bytes badSecond = FcodeFirst({efi});
    // The first image takes 8 units, so this is the 55 of the second image's signature.
    badSecond[8 * 512] = 0x00;

    struct Case {
        const char* name;
        HX_UINT32 model;
        Bytes file;
        HX_UINT32 expected;
    };
    // Two failures are kept apart: a chain walked soundly to its last image with no fit gives the
    // wrong type status, while a chain that cannot be walked gives kMinusOne. A fit ends the walk
    // with 0, as for the level-60 chain, whose x86 image is passed over and whose EFI image is
    // accepted.
    const Case cases[] = {
        {"chain of the model", 0x6122, Variant("chain", 0x6122), 0},
        {"single image", 0x6110, Variant("single", 0x6110), 0},
        {"6122 level 0x70 on a 6132", 0x6132, Variant("level-70", 0x6132), 0},
        {"6122 level 0x60 on a 6132: the EFI image fits", 0x6132, Variant("level-60", 0x6132), 0},
        {"nothing fits", 0x6132, Variant("no-fit", 0x6132), HX_STATUS_WRONG_BOOTCODE_TYPE},
        {"EFI second", 0x6122, FcodeFirst({efi}), 0},
        {"EFI of another model", 0x6122, FcodeFirst({efiOtherModel}), HX_STATUS_WRONG_BOOTCODE_TYPE},
        {"zero-length image", 0x6122, FcodeFirst({efiZero}), kMinusOne},
        {"length past the end", 0x6122, FcodeFirst({efiPastEnd}), kMinusOne},
        {"truncated", 0x6122, truncated, kMinusOne},
        {"second image without 55 AA", 0x6122, badSecond, kMinusOne},
        {"no last bit: read past the end", 0x6122, FcodeFirst({efiNotLast, efiNotLast}), kMinusOne},
        {"first image without 55 AA", 0x6110, Variant("bad-signature", 0x6110), kMinusOne},
        {"first image zero length", 0x6110, Variant("zero-length", 0x6110), kMinusOne},
        {"PCIR outside the header", 0x6110, Variant("pcir-outside", 0x6110), kMinusOne},
        {"PCIR signature is not examined", 0x6110, Variant("bad-pcir-signature", 0x6110), 0},
        {"empty file", 0x6110, Bytes{}, kMinusOne},
    };
    Files files;
    for (const auto& c : cases) {
        ModelOnlyEntry entry(c.model);
        const std::string path = files.Write("chain.bin", c.file);
        EXPECT_EQ(vnutil_ValidateBootcodeHeader(entry.handle(), path.c_str(), 0), c.expected) << c.name;
        // Runs the same bytes without a file, so the file form and the memory form cannot drift
        // apart.
        EXPECT_EQ(ValidateBootcodeChain(entry.handle(), c.file, 0), c.expected) << c.name << " (memory)";
    }
    ModelOnlyEntry entry(0x6110);
    EXPECT_EQ(vnutil_ValidateBootcodeHeader(entry.handle(), files.Path("missing.bin").c_str(), 0),
              HX_STATUS_INVALID_PARAMETER);
    // The walk starts at the given offset.
    Bytes shifted(1024, 0);
    const Bytes chain = Variant("chain", 0x6110);
    shifted.insert(shifted.end(), chain.begin(), chain.end());
    EXPECT_EQ(ValidateBootcodeChain(entry.handle(), shifted, 1024), 0u);
    EXPECT_EQ(ValidateBootcodeChain(entry.handle(), shifted, 0), kMinusOne);
}

// An image is sound when its bytes add up to 0 modulo 256, so one flipped bit is enough to break
// it.
TEST(BootcodeChecksum, ImageInMemory) {
    const Bytes image = BuildRomImage({});
    EXPECT_EQ(vnutil_bootCodeCheckSum(0, image.data(), static_cast<HX_UINT32>(image.size())), 0u);
    Bytes flipped = image;
    // Changes the byte sum by exactly 1, far from the header, so the signature and length stay
    // good and the sum alone is at fault.
    flipped[300] ^= 0x01;
    EXPECT_EQ(vnutil_bootCodeCheckSum(0, flipped.data(), static_cast<HX_UINT32>(flipped.size())),
              HX_STATUS_BOOTCODE_CHECKSUM);
    Bytes noSig = image;
    noSig[0] = 0;
    EXPECT_EQ(vnutil_bootCodeCheckSum(0, noSig.data(), static_cast<HX_UINT32>(noSig.size())),
              HX_STATUS_BOOTCODE_CHECKSUM);
    // A length field larger than the buffer is a bad image, not a read past it.
    EXPECT_EQ(vnutil_bootCodeCheckSum(0, image.data(), 1024), HX_STATUS_BOOTCODE_CHECKSUM);
    EXPECT_EQ(vnutil_bootCodeCheckSum(0, nullptr, 0), HX_STATUS_INVALID_PARAMETER);
}

// Images that each sum to 0 also sum to 0 together, so a whole chain or its first 16 * 512 = 8192
// bytes pass, but 100 bytes cut from an image do not. Filler counts as soon as the wanted length
// reaches it. A length past the end is cut to the file.
TEST(BootcodeChecksum, FileSumCoversTheWantedBytes) {
    Files files;
    const Bytes chain = Variant("chain", 0x6110);
    struct Case {
        const char* name;
        Bytes file;
        HX_UINT32 length;
        HX_UINT32 expected;
    };
    const Case cases[] = {
        {"chain", chain, static_cast<HX_UINT32>(chain.size()), 0},
        {"filler that sums to 0", Variant("filler", 0x6110), static_cast<HX_UINT32>(chain.size() + 512), 0},
        {"filler that does not", Variant("bad-file-sum", 0x6110), static_cast<HX_UINT32>(chain.size() + 512),
         HX_STATUS_BOOTCODE_CHECKSUM},
        {"bad image checksum", Variant("bad-checksum", 0x6110), static_cast<HX_UINT32>(chain.size()),
         HX_STATUS_BOOTCODE_CHECKSUM},
        {"length beyond the file: the file is judged", chain, static_cast<HX_UINT32>(chain.size() * 3), 0},
        {"first image only", chain, 16 * 512, 0},
        {"part of an image", chain, 100, HX_STATUS_BOOTCODE_CHECKSUM},
    };
    for (const auto& c : cases) {
        const std::string path = files.Write("sum.bin", c.file);
        EXPECT_EQ(vnutil_bootCodeCheckSumFile(0, path.c_str(), c.length), c.expected) << c.name;
    }
    // A missing file has its own status here, unlike the header check, which reports an invalid
    // parameter.
    EXPECT_EQ(vnutil_bootCodeCheckSumFile(0, files.Path("missing").c_str(), 10), HX_STATUS_BAD_FILENAME);
}

// ---- Rewrite passes ------------------------------------------------------------

void ExpectEveryImageSumsToZero(const Bytes& chain) {
    for (const auto& image : Images(chain)) EXPECT_EQ(hxsim::image::ByteSum(image), 0u);
}

TEST(BootcodeRewrite, NewBootcodeTurnsA6122ChainInto6132Images) {
    ModelOnlyEntry entry(0x6132);
    const Bytes chain = Variant("level-70", 0x6132);
    Bytes out;
    ASSERT_EQ(ModifyForNewBootcodeChain(entry.handle(), chain, out, "VNA6132"), 1u);
    ASSERT_EQ(out.size(), chain.size());
    const auto images = Images(out);
    // Guards the fixed indexes below: a lost last bit or a wrong length would change the count.
    ASSERT_EQ(images.size(), 3u);
    const auto bios = Values(images[0], static_cast<HX_UINT32>(images[0].size()));
    EXPECT_EQ(images[0][0x0B], '3');
    EXPECT_EQ(images[0][0x14], '-');
    EXPECT_EQ(bios.DeviceID, 0x6132);
    // Compared as a C string, so the pass must also write the zero byte after the text.
    EXPECT_STREQ(reinterpret_cast<const char*>(bios.pPciData + 0x20), "VNA6132");
    for (int i = 1; i < 3; ++i) EXPECT_EQ(Values(images[i]).DeviceID, 0x6132) << "image " << i;
    ExpectEveryImageSumsToZero(out);
    // The adapter's model comes first: the same chain on a 6122 changes only the all-model images.
    ModelOnlyEntry other(0x6122, 8);
    // The earlier result in out is replaced, not added to: the first image would otherwise still
    // show 6132.
    ASSERT_EQ(ModifyForNewBootcodeChain(other.handle(), chain, out, "VNA6122"), 1u);
    EXPECT_EQ(Values(Images(out)[0]).DeviceID, 0x6122);
    EXPECT_EQ(Values(Images(out)[1]).DeviceID, 0x6122);
}

// Level 0x60 is below the 0x68 a 6132 needs, so the x86 image must come through byte for byte. The
// status is still 1, because the other two images were changed to the adapter's model.
TEST(BootcodeRewrite, NewBootcodeLeavesALowLevelBiosImageAlone) {
    ModelOnlyEntry entry(0x6132);
    const Bytes chain = Variant("level-60", 0x6132);
    Bytes out;
    ASSERT_EQ(ModifyForNewBootcodeChain(entry.handle(), chain, out, "VNA6132"), 1u);
    const auto in = Images(chain);
    const auto images = Images(out);
    EXPECT_EQ(images[0], in[0]);
    EXPECT_EQ(Values(images[1]).DeviceID, 0x6132);
    EXPECT_EQ(Values(images[2]).DeviceID, 0x6132);
    ExpectEveryImageSumsToZero(out);
}

TEST(BootcodeRewrite, VendorIdOfTheX86Images) {
    ModelOnlyEntry entry(0x6110);
    const Bytes chain = Variant("chain", 0x6110);
    Bytes out;
    ASSERT_EQ(ModifyVendorIdChain(entry.handle(), chain, out, 0x1F3D), 1u);
    const auto images = Images(out);
    EXPECT_EQ(LoadLe16(images[0].data(), 0x20), 0x1F3D);
    // Compares the whole image, so a needless checksum update in it would show as well.
    EXPECT_EQ(images[1], Images(chain)[1]) << "only x86 images carry the vendor bytes";
    ExpectEveryImageSumsToZero(out);

    // Already set: unchanged and written the same.
    Bytes again;
    // Feeding the result back gives 0 and a full copy: an unchanged chain still has to reach the
    // output, since the next pass reads from there.
    EXPECT_EQ(ModifyVendorIdChain(entry.handle(), out, again, 0x1F3D), 0u);
    EXPECT_EQ(again, out);

    // No image fits the adapter: refused even though vendor bytes were written.
    EXPECT_EQ(ModifyVendorIdChain(entry.handle(), Variant("no-fit", 0x6110), again, 0x1F3D),
              HX_STATUS_WRONG_IMAGE_TYPE);
}

TEST(BootcodeRewrite, BoardModelTextOfEveryX86Image) {
    ModelOnlyEntry entry(0x6110);
    Bytes out;
    ASSERT_EQ(ModifyBoardModelChain(entry.handle(), Variant("chain", 0x6110), out, "VMC"), 1u);
    const auto images = Images(out);
    const auto bios = Values(images[0]);
    // Three characters are compared, without asking for a zero byte behind them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bios.pPciData + 0x20), 3), "VMC");
    ExpectEveryImageSumsToZero(out);
    RomImagePlan efi;
    efi.codeType = 3;
    efi.last = true;
    // A chain without an x86 image has nowhere to put the text; that counts as unchanged, not as a
    // failure.
    EXPECT_EQ(ModifyBoardModelChain(entry.handle(), BuildRomImage(efi), out, "VMC"), 0u);
}

TEST(BootcodeRewrite, OutputEndsWithTheLastImageAndLongImagesAreCopiedWhole) {
    ModelOnlyEntry entry(0x6110);
    const Bytes chain = Variant("chain", 0x6110);
    Bytes out;
    EXPECT_EQ(ModifyBoardModelChain(entry.handle(), Variant("filler", 0x6110), out, "VMC"), 1u);
    // The filler variant is 512 bytes longer than the chain, and the output has to drop exactly
    // those.
    EXPECT_EQ(out.size(), chain.size()) << "filler behind the last image is not copied";

    const Bytes large = Variant("large-second", 0x6110);
    // 131072 bytes are 256 units, far more than a single 16384-byte chunk, so copying has to go on
    // until the full length is reached.
    ASSERT_EQ(Images(large)[1].size(), 131072u);
    Bytes vendor;
    ASSERT_EQ(ModifyVendorIdChain(entry.handle(), large, vendor, 0x1F3D), 1u);
    EXPECT_EQ(vendor.size(), large.size());
    // The second image starts at 16 * 512 = 8192; from there on nothing is x86 and the bytes must
    // match the input.
    EXPECT_TRUE(std::equal(large.begin() + 16 * 512, large.end(), vendor.begin() + 16 * 512));
}

// Unlike the fit check, a pass cannot stop at the first image that fits: it has to copy up to the
// last one. A fault behind a sound first image, such as a missing last bit, therefore fails it
// too.
TEST(BootcodeRewrite, MalformedChainsFailEveryPass) {
    ModelOnlyEntry entry(0x6110);
    RomImagePlan x86;
    RomImagePlan past;
    // 512 bytes are built while the header claims 8 * 512 = 4096, so the image would run past the
    // end of the chain.
    past.builtSize = 512;
    past.lengthUnits = 8;
    past.last = true;
    const Bytes lengthPastEnd = BuildRomChain(std::vector<RomImagePlan>{x86, past});
    const std::pair<const char*, Bytes> inputs[] = {
        {"bad-signature", Variant("bad-signature", 0x6110)},
        {"zero-length", Variant("zero-length", 0x6110)},
        {"truncated", Variant("truncated", 0x6110)},
        {"length-past-end", lengthPastEnd},
        {"no-last-bit", Variant("no-last-bit", 0x6110)},
        {"pcir-outside", Variant("pcir-outside", 0x6110)},
        {"empty", Bytes{}},
    };
    for (const auto& [name, bytes] : inputs) {
        Bytes out;
        EXPECT_EQ(ModifyVendorIdChain(entry.handle(), bytes, out, 0x1F3D), kMinusOne) << name;
        EXPECT_EQ(ModifyBoardModelChain(entry.handle(), bytes, out, "VMC"), kMinusOne) << name;
        EXPECT_EQ(ModifyForNewBootcodeChain(entry.handle(), bytes, out, "VNA6110"), kMinusOne) << name;
    }
}

TEST(BootcodeRewrite, FilePassesWriteTheOutputFile) {
    ModelOnlyEntry entry(0x6132);
    Files files;
    const Bytes chain = Variant("level-70", 0x6132);
    const std::string in = files.Write("in.bin", chain);
    const std::string out = files.Path("out.bin");
    ASSERT_EQ(vnutil_modifyForNewBootcode(entry.handle(), in.c_str(), out.c_str(), "VNA6132"), 1u);
    Bytes expected;
    // The memory form supplies the expected bytes, so the file form is tested for its reading and
    // writing and not for the rewrite itself.
    ModifyForNewBootcodeChain(entry.handle(), chain, expected, "VNA6132");
    EXPECT_EQ(Files::Read(out), expected);
    // Nothing changes and the status is 0, yet the output file must exist and hold the full chain.
    EXPECT_EQ(vnutil_modifyVendorID(entry.handle(), out.c_str(), files.Path("v.bin").c_str(), 0), 0u);
    EXPECT_EQ(Files::Read(files.Path("v.bin")), expected);
    EXPECT_EQ(vnutil_modifyBoardModel(entry.handle(), out.c_str(), files.Path("b.bin").c_str(), "VMC"), 1u);

    EXPECT_EQ(vnutil_modifyVendorID(entry.handle(), files.Path("missing").c_str(), files.Path("x.bin").c_str(), 1),
              kMinusOne);
    // Input and output are the same path. Opening it for writing would empty the input before it
    // was read, so the call has to refuse first.
    EXPECT_EQ(vnutil_modifyBoardModel(entry.handle(), in.c_str(), in.c_str(), "VMC"), kMinusOne);
    EXPECT_EQ(Files::Read(in), chain) << "the current file is never emptied";
}

}  // namespace
}  // namespace hxm::legacytest
