// Boot code chains and their broken variants.
#include "sim/image/bootcode_chain.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ground/le.h"

namespace hxsim::image {
namespace {

constexpr std::size_t kUnit = 512;

// Byte i is seed + 7i modulo 256, so seed 0x11 gives 0x11, 0x18, 0x1F and the same plan yields the
// same bytes on each run.
void Fill(std::vector<std::uint8_t>& out, std::size_t from, std::uint8_t seed) {
    for (std::size_t i = from; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
}

void SetChecksum(std::span<std::uint8_t> image) {
    if (image.empty()) return;
    // The old last byte must not count in the sum, so it is cleared first. A sum of 0x2C then
    // gives 0xD4, and a sum of 0 gives 0x100, which the cast turns into 0.
    image.back() = 0;
    image.back() = static_cast<std::uint8_t>(0x100 - ByteSum(image));
}

std::vector<std::uint8_t> Chain(std::vector<RomImagePlan> plans) { return BuildRomChain(plans); }

std::vector<std::uint8_t> Append(std::vector<std::uint8_t> a, std::span<const std::uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

std::uint8_t ByteSum(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (auto b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    return sum;
}

std::vector<std::uint8_t> ZeroSumFiller(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> out(size, 0);
    Fill(out, 0, seed);
    SetChecksum(out);
    return out;
}

std::vector<std::uint8_t> BuildRomImage(const RomImagePlan& plan) {
    const std::size_t size = plan.builtSize != 0 ? plan.builtSize : plan.lengthUnits * kUnit;
    std::vector<std::uint8_t> out(size, 0);
    Fill(out, 0, plan.seed);
    // Writes past the end are dropped, so a plan with a tiny size or a far PCIR offset gives an
    // incomplete image rather than a write out of bounds.
    auto put8 = [&](std::size_t at, std::uint8_t v) {
        if (at < out.size()) out[at] = v;
    };
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        put8(at, static_cast<std::uint8_t>(v));
        put8(at + 1, static_cast<std::uint8_t>(v >> 8));
    };
    put8(0, 0x55);
    put8(1, 0xAA);
    // Only the low byte of the length fits here: 256 units are stored as 0. The 16-bit field at
    // PCIR + 0x10 holds the full value.
    put8(2, static_cast<std::uint8_t>(plan.lengthUnits));
    put16(0x18, plan.pcirOffset);
    put16(0x20, plan.codeType == kRomCodeX86 ? plan.romVendorId : 0);
    const std::size_t p = plan.pcirOffset;
    for (std::size_t i = 0; i < 4; ++i) put8(p + i, static_cast<std::uint8_t>("PCIR"[i]));
    put16(p + 0x04, plan.vendorId);
    put16(p + 0x06, plan.deviceId);
    put16(p + 0x0A, 0x18);  // structure length
    put8(p + 0x0C, 0);      // structure revision
    put16(p + 0x10, plan.lengthUnits);
    put8(p + 0x12, plan.revisionMinor);
    put8(p + 0x13, plan.revisionMajor);
    put8(p + 0x14, plan.codeType);
    put8(p + 0x15, plan.last ? 0x80 : 0x00);
    // The model is cut at 8 characters and padded with zeros, which also clears the filler bytes
    // there.
    for (std::size_t i = 0; i < 8; ++i) put8(p + 0x20 + i, i < plan.boardModel.size() ? plan.boardModel[i] : 0);
    put8(p + 0x3C, plan.level);
    // This has to follow the last field write, since a later change would upset the sum. Bytes no
    // field claims keep the filler pattern.
    SetChecksum(out);
    return out;
}

std::vector<std::uint8_t> BuildRomChain(std::span<const RomImagePlan> images) {
    std::vector<std::uint8_t> out;
    for (const auto& plan : images) {
        const auto image = BuildRomImage(plan);
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}

// The order matters to BuildBootcodeVariant, which picks images by index: 0 is x86, 1 is FCode, 2
// is EFI. The lengths add up to 16 + 8 + 12 = 36 units, or 18432 bytes.
std::vector<RomImagePlan> Gen1ChainPlan(std::uint16_t modelCode) {
    RomImagePlan x86;
    x86.codeType = kRomCodeX86;
    x86.deviceId = modelCode;
    x86.lengthUnits = 16;
    x86.seed = 0x21;
    RomImagePlan fcode;
    fcode.codeType = kRomCodeFCode;
    fcode.deviceId = kRomDeviceAllGen1;
    fcode.lengthUnits = 8;
    fcode.pcirOffset = 0x30;
    fcode.seed = 0x43;
    RomImagePlan efi;
    efi.codeType = kRomCodeEfi;
    efi.deviceId = kRomDeviceAllGen1;
    efi.lengthUnits = 12;
    efi.pcirOffset = 0x38;
    efi.last = true;
    efi.seed = 0x65;
    return {x86, fcode, efi};
}

std::span<const BootcodeVariant> BootcodeVariants() {
    // Static storage keeps the returned span valid after the call.
    static constexpr std::array kVariants = {
        BootcodeVariant{"chain", "x86 BIOS (device = model), FCode and EFI (0x61FF) images, the last marked"},
        BootcodeVariant{"single", "one x86 BIOS image, marked last"},
        BootcodeVariant{"filler", "the chain followed by 512 bytes of filler that sum to 0"},
        BootcodeVariant{"large-second", "x86 image, then a 131072-byte EFI image (last)"},
        BootcodeVariant{"level-70", "6122 x86 image of level 0x70, FCode and EFI (0x61FF); fits a 6132"},
        BootcodeVariant{"level-60", "6122 x86 image of level 0x60, FCode and EFI (0x61FF)"},
        BootcodeVariant{"no-fit", "x86 image for another model and an FCode image: nothing fits"},
        BootcodeVariant{"truncated", "the chain cut in the middle of its last image"},
        BootcodeVariant{"bad-signature", "first image without 55 AA"},
        BootcodeVariant{"bad-pcir-signature", "the chain with \"PCIX\" in place of \"PCIR\" (not examined)"},
        BootcodeVariant{"bad-checksum", "the chain whose second image does not sum to 0"},
        BootcodeVariant{"bad-file-sum", "the chain followed by 512 bytes of filler that do not sum to 0"},
        BootcodeVariant{"zero-length", "a first image whose length field is 0"},
        BootcodeVariant{"length-past-end", "a last image whose length field reaches past the end of the file"},
        BootcodeVariant{"no-last-bit", "the chain without the last-image bit"},
        BootcodeVariant{"pcir-outside", "a first image whose PCI data structure lies beyond the header bytes"},
        BootcodeVariant{"empty", "an empty file"},
    };
    return kVariants;
}

// Variants are made in two ways: by editing the plans before building, where the checksums come
// out right, or by patching the built bytes, where the image sum breaks unless it is set again.
// The names compared here must match those listed in kVariants.
std::optional<std::vector<std::uint8_t>> BuildBootcodeVariant(std::string_view name, std::uint16_t modelCode) {
    auto plans = Gen1ChainPlan(modelCode);
    if (name == "chain") return Chain(plans);
    if (name == "single") {
        plans.resize(1);
        // The x86 plan is not marked last in the usual chain, so the mark is set once it stands
        // alone.
        plans[0].last = true;
        return Chain(plans);
    }
    // Both parts sum to 0, so the whole file does too.
    if (name == "filler") return Append(Chain(plans), ZeroSumFiller(512, 0x77));
    if (name == "large-second") {
        // Removing FCode moves EFI to index 1. Its 256 units make 131072 bytes, a length the
        // one-byte header field shows as 0.
        plans.erase(plans.begin() + 1);
        plans[1].lengthUnits = 256;
        return Chain(plans);
    }
    if (name == "level-70" || name == "level-60") {
        plans[0].deviceId = 0x6122;
        plans[0].level = name == "level-70" ? 0x70 : 0x60;
        return Chain(plans);
    }
    if (name == "no-fit") {
        plans.resize(2);
        // The x86 image is given a device other than the requested model: 0x6122 for 0x6110, and
        // 0x6110 for any other code.
        plans[0].deviceId = modelCode == 0x6110 ? 0x6122 : 0x6110;
        plans[1].last = true;
        return Chain(plans);
    }
    if (name == "truncated") {
        auto bytes = Chain(plans);
        // The EFI image starts at 24 x 512 = 12288 and is 6144 bytes long, so 5144 of its bytes
        // remain.
        bytes.resize(bytes.size() - 1000);
        return bytes;
    }
    if (name == "bad-signature") {
        auto bytes = Chain(plans);
        bytes[1] = 0xAB;
        return bytes;
    }
    if (name == "bad-pcir-signature") {
        auto bytes = Chain(plans);
        // Offset 3 is the "R" of the signature. The first image's checksum is then set again, so
        // the signature stays the only defect.
        bytes[plans[0].pcirOffset + 3] = 'X';
        SetChecksum(std::span(bytes).first(plans[0].lengthUnits * kUnit));
        return bytes;
    }
    if (name == "bad-checksum") {
        auto bytes = Chain(plans);
        // The offset lies among the second image's filler bytes, so its header fields stay intact.
        // XOR with a nonzero value always changes the byte, and with it the sum.
        bytes[plans[0].lengthUnits * kUnit + 100] ^= 0x5A;
        return bytes;
    }
    if (name == "bad-file-sum") {
        auto filler = ZeroSumFiller(512, 0x77);
        filler[10] ^= 0x01;
        return Append(Chain(plans), filler);
    }
    if (name == "zero-length") {
        plans[0].lengthUnits = 0;
        // The explicit size keeps 8192 bytes in the image; with a length of 0 alone it would be
        // built empty.
        plans[0].builtSize = 16 * kUnit;
        return Chain(plans);
    }
    if (name == "length-past-end") {
        // The real size, 12 x 512 = 6144 bytes, must be saved before the length is overwritten.
        // The field then claims 64 units, or 32768 bytes.
        plans[2].builtSize = plans[2].lengthUnits * kUnit;
        plans[2].lengthUnits = 64;
        return Chain(plans);
    }
    if (name == "no-last-bit") {
        plans[2].last = false;
        return Chain(plans);
    }
    if (name == "pcir-outside") {
        plans[0].pcirOffset = 0x70;
        return Chain(plans);
    }
    // An empty file is a valid result here, distinct from the nullopt for an unknown name.
    if (name == "empty") return std::vector<std::uint8_t>{};
    return std::nullopt;
}

}  // namespace hxsim::image
