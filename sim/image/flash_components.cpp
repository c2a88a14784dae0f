/*
 * Builds the code components of a flash image and reads versions and boot settings back from them.
 * Binary components are filled with repeatable pseudo-random bytes, given a signature and version,
 * and closed with a word that brings their 32-bit sum to zero; the readers check signature and sum
 * before they report a version. Boot chains use a byte sum per image instead and may end with a
 * layout locator. Builders and readers share offsets and sizes, so a layout change has to be made
 * on both sides.
 */
#include "sim/image/flash_components.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ground/le.h"
#include "sim/image/bootcode_chain.h"
#include "sim/image/flash_family.h"
#include "sim/image/region_contents.h"

namespace hxsim::image {
namespace {

constexpr std::uint8_t kErased = 0xFF;
constexpr char kSettingsMarker[] = "MEKCP ";
// The count leaves out the terminating NUL, which is not part of the marker in the image.
constexpr std::size_t kSettingsMarkerLength = 6;
constexpr std::size_t kVersionTextOffset = 0x180;

// A linear congruential generator steps once per byte, and bits 23 to 30 of its state become the
// output, as the low bits of such a generator repeat quickly. Equal seeds give equal bytes,
// counted from `from`.
void FillCode(std::vector<std::uint8_t>& out, std::size_t from, std::size_t to, std::uint8_t seed) {
    std::uint32_t x = 0x7F4A7C15u ^ (static_cast<std::uint32_t>(seed) << 8);
    for (std::size_t i = from; i < to && i < out.size(); ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<std::uint8_t>(x >> 23);
    }
}

// Major sits in the lowest byte: 5.12.3 packs to 0x00030C05. FirmwareComponentVersion takes the
// word apart the same way.
std::uint32_t PackVersion(const Version3& v) {
    return v.major | (static_cast<std::uint32_t>(v.minor) << 8) | (static_cast<std::uint32_t>(v.subminor) << 16);
}

// The fix word at `at` brings the 32-bit sum of the first `covered` bytes to zero.
void FixSum(std::vector<std::uint8_t>& out, std::size_t covered, std::size_t at) {
    // The word is cleared first so that an old value does not enter the sum. It must be 4-byte
    // aligned and lie within the covered bytes, or storing the negative would not cancel the sum.
    hxm::StoreLe32(out.data(), at, 0);
    const std::uint32_t sum = WordSum32(std::span<const std::uint8_t>(out.data(), covered));
    hxm::StoreLe32(out.data(), at, 0u - sum);
}

// The hardware type code the maker's images carry for a protocol function's
// device ID (the same code in the x86, EFI and FCode data areas).
std::uint8_t HardwareTypeCode(std::uint16_t deviceId) {
    // This exact ID is tested before the low digit is masked off. The others add that digit to a
    // base, so 0x6E31 gives 0x52; an unknown ID gives 0.
    if (deviceId == kDeviceFcKestrel) return 0x50;
    const std::uint16_t base = static_cast<std::uint16_t>(deviceId & 0xFFF0);
    const auto low = static_cast<std::uint8_t>(deviceId & 0x0F);
    switch (base) {
        case 0x6E00: return static_cast<std::uint8_t>(0x30 + low);
        case 0x6E20: return static_cast<std::uint8_t>(0x40 + low);
        case 0x6E30: return static_cast<std::uint8_t>(0x51 + low);
        case 0x6E40: return static_cast<std::uint8_t>(0x60 + low);
        default: return 0;
    }
}

std::vector<std::uint8_t> DefaultBootSettings(std::uint16_t deviceId) {
    std::vector<std::uint8_t> block(kBootSettingsSize, 0);
    char text[32];
    std::snprintf(text, sizeof text, "BOOT SETTINGS %04X", deviceId);
    // The text starts at byte 8, clear of the first four bytes, which BuildChainImage overwrites
    // with marker characters.
    std::memcpy(block.data() + 8, text, std::strlen(text));
    return block;
}

// One image of a chain at `at`, `size` bytes.
void BuildChainImage(std::vector<std::uint8_t>& out, std::size_t at, const BootChainPlan& plan, std::uint8_t codeType,
                     bool last, std::uint8_t seed) {
    std::uint8_t* rom = out.data() + at;
    const std::size_t size = plan.imageSize;
    std::memset(rom, 0, size);
    std::vector<std::uint8_t> code(size, 0);
    // Filler is generated for the whole image, but only the part behind the PCI data structure is
    // copied in below, so header bytes without a field stay 0.
    FillCode(code, 0, size, seed);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    // The one-byte length stops at 0xFF units, while the PCIR field below takes 16 bits.
    // BootSettings searches no further than this byte allows.
    rom[2] = static_cast<std::uint8_t>(std::min<std::size_t>(size / 512, 0xFF));
    hxm::StoreLe16(rom, 0x18, static_cast<std::uint16_t>(kX86DataPcirOffset));
    if (codeType == kRomCodeFCode || codeType == kRomCodeEfi) {
        // The EFI and FCode data area: hardware type code and subsystem device ID.
        rom[0x0E] = HardwareTypeCode(plan.deviceId);
        hxm::StoreLe16(rom, 0x10, plan.subSystemId);
    }
    if (codeType == kRomCodeX86) {
        rom[0x14] = HardwareTypeCode(plan.deviceId);
        std::memcpy(rom + 0x1C, "SVID", 4);
        hxm::StoreLe16(rom, 0x20, plan.subVendorId);
        hxm::StoreLe16(rom, 0x22, plan.subSystemId);
        hxm::StoreLe16(rom, 0x2A, plan.deviceId);
        std::memcpy(rom + 0x40, "MODL", 4);
        char model[19];
        // The model is padded with spaces or cut to exactly 18 characters.
        std::snprintf(model, sizeof model, "%-18.18s", plan.model.c_str());
        std::memcpy(rom + 0x44, model, 18);
        rom[0x44 + 18] = 0;
    }
    std::uint8_t* pcir = rom + kX86DataPcirOffset;
    std::memcpy(pcir, "PCIR", 4);
    hxm::StoreLe16(pcir, 4, kRomVendorVarnel);
    hxm::StoreLe16(pcir, 6, plan.deviceId);
    hxm::StoreLe16(pcir, 10, 0x18);
    pcir[13] = 0x00;
    pcir[14] = 0x00;
    pcir[15] = 0x02;  // network controller
    hxm::StoreLe16(pcir, 16, static_cast<std::uint16_t>(size / 512));
    // Version 2.5 becomes 0x0205, stored as minor byte, then major byte.
    hxm::StoreLe16(pcir, 18, static_cast<std::uint16_t>((plan.major << 8) | plan.minor));
    pcir[20] = codeType;
    pcir[21] = last ? 0x80 : 0x00;
    const std::size_t codeFrom = kX86DataPcirOffset + 0x20;
    std::memcpy(rom + codeFrom, code.data() + codeFrom, size - codeFrom);
    // The version text and the settings block go on top of the filler, so they must follow the
    // copy above. An image too small for one of them goes without it.
    if (codeType == kRomCodeX86 && size >= kVersionTextOffset + 0x40) {
        // The full version text the boot code carries after its marker.
        char full[22] = {};
        std::snprintf(full, sizeof full, "%u.%02u.%02u", plan.major, plan.minor, plan.subminor);
        std::memcpy(rom + kVersionTextOffset, "$$VNVER$$ ", 10);
        std::memcpy(rom + kVersionTextOffset + 10, full, sizeof full);
    }
    if (codeType == kRomCodeX86 && size >= kBootSettingsMarkerOffset + 2 + kBootSettingsSize + 1) {
        std::memcpy(rom + kBootSettingsMarkerOffset, kSettingsMarker, kSettingsMarkerLength);
        // Settings of any other size are replaced as a whole by the default block, never padded or
        // cut.
        auto settings =
            plan.bootSettings.size() == kBootSettingsSize ? plan.bootSettings : DefaultBootSettings(plan.deviceId);
        // The block begins with the last four characters of its marker.
        std::memcpy(settings.data(), kSettingsMarker + 2, kSettingsMarkerLength - 2);
        // The block is copied two bytes into the marker; its first four bytes repeat what is
        // already there, so the marker survives.
        std::memcpy(rom + kBootSettingsMarkerOffset + 2, settings.data(), kBootSettingsSize);
    }
    // The byte sum over the image comes to zero with the last byte; the byte
    // before it stays 0, so a sum that leaves that byte out agrees.
    rom[size - 2] = 0;
    rom[size - 1] = 0;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; ++i) sum = static_cast<std::uint8_t>(sum + rom[i]);
    rom[size - 1] = static_cast<std::uint8_t>(0u - sum);
}

}  // namespace

// One to three bytes left over at the end are not counted, which is why the builders round their
// sizes to whole words.
std::uint32_t WordSum32(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) sum += hxm::LoadLe32(bytes.data(), i);
    return sum;
}

std::uint32_t TrailerSignature(std::uint8_t regionCode) {
    switch (regionCode) {
        case region::kCrbInit: return kSignatureCrbInit;
        case region::kPegTune: return kSignaturePegTune;
        case region::kBootLoader: return kSignatureBootLoader;
        default: return 0;
    }
}

std::vector<std::uint8_t> BuildTrailerComponent(std::uint32_t signature, const Version3& version, std::size_t size,
                                                std::uint8_t seed) {
    // Rounding down to a multiple of 4 keeps every byte inside the sum: 1001 becomes 1000. The
    // minimum leaves room for the trailer itself.
    size = std::max<std::size_t>(size & ~std::size_t{3}, kTrailerSize);
    std::vector<std::uint8_t> out(size, 0);
    FillCode(out, 0, size - kTrailerSize, seed);
    std::uint8_t* t = out.data() + size - kTrailerSize;
    std::memset(t, 0, kTrailerSize);
    hxm::StoreLe32(t, 0, signature);
    t[4] = version.major;
    t[5] = version.minor;
    // The trailer has one byte for the subminor version, so 0x0123 is kept as 0x23.
    t[6] = static_cast<std::uint8_t>(version.subminor);
    FixSum(out, size, size - kTrailerSize + 8);
    return out;
}

std::vector<std::uint8_t> BuildFirmwareComponent(const Version3& version, std::size_t size, std::size_t covered,
                                                 std::uint8_t seed) {
    size = std::max<std::size_t>(size & ~std::size_t{3}, kFirmwareHeaderSize);
    // The size is settled first because it is the upper limit here. Bytes from `covered` to the
    // end stay at the erased value and outside the sum.
    covered = std::clamp<std::size_t>(covered & ~std::size_t{3}, kFirmwareHeaderSize, size);
    std::vector<std::uint8_t> out(size, kErased);
    FillCode(out, kFirmwareHeaderSize, covered, seed);
    hxm::StoreLe32(out.data(), 0, kSignatureFirmware);
    hxm::StoreLe32(out.data(), 4, PackVersion(version));
    hxm::StoreLe32(out.data(), 12, static_cast<std::uint32_t>(covered));
    // The fix word at offset 8 is set last, once signature, version and covered length are in
    // place, as the sum includes them.
    FixSum(out, covered, 8);
    return out;
}

std::vector<std::uint8_t> BuildTextFirmwareComponent(const char* kind, const Version3& version, std::size_t size,
                                                     std::uint8_t seed) {
    // The text starts at 16 and has at most 95 characters, so it ends before the filler at 256.
    size = std::max<std::size_t>(size, 256);
    std::vector<std::uint8_t> out(size, 0);
    FillCode(out, 256, size, seed);
    char text[96];
    std::snprintf(text, sizeof text, "Varnel %s Firmware Version %u.%02u.%02u $", kind, version.major, version.minor,
                  version.subminor);
    std::memcpy(out.data() + 16, text, std::strlen(text));
    return out;
}

std::vector<std::uint8_t> BuildBootChain(const BootChainPlan& plan) {
    const std::size_t n = plan.codeTypes.size();
    std::vector<std::uint8_t> out(n * plan.imageSize, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // Only the final image gets the last-image bit, and each has its own seed so that their
        // code differs.
        BuildChainImage(out, i * plan.imageSize, plan, plan.codeTypes[i], i + 1 == n,
                        static_cast<std::uint8_t>(plan.seed + i));
    }
    // The locator comes after the finished images, so it leaves their byte sums alone.
    return plan.locator ? WithLocator(std::move(out)) : out;
}

std::vector<std::uint8_t> WithLocator(std::vector<std::uint8_t> chain) {
    const auto locator = BuildLayoutLocator(kLayoutTableAddress);
    chain.insert(chain.end(), locator.begin(), locator.end());
    return chain;
}

std::optional<Version3> FirmwareComponentVersion(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kFirmwareHeaderSize || hxm::LoadLe32(bytes.data(), 0) != kSignatureFirmware) return std::nullopt;
    const std::uint32_t covered = hxm::LoadLe32(bytes.data(), 12);
    // The covered length comes from the data itself, so it is checked against the buffer before
    // `first` uses it; a length past the end would be undefined behavior.
    if (covered < kFirmwareHeaderSize || covered > bytes.size() || covered % 4 != 0) return std::nullopt;
    if (WordSum32(bytes.first(covered)) != 0) return std::nullopt;
    const std::uint32_t word = hxm::LoadLe32(bytes.data(), 4);
    return Version3{static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                    static_cast<std::uint16_t>(word >> 16)};
}

std::optional<Version3> TrailerComponentVersion(std::span<const std::uint8_t> region, std::uint32_t signature) {
    // A component may be shorter than its region, with erased flash behind it. Stepping back over
    // words of FFFFFFFF finds its end: 1024 bytes in a 4096-byte region bring `end` from 4096 to
    // 1024. A fully erased region ends at 0 and gives nullopt.
    std::size_t end = region.size() & ~std::size_t{3};
    while (end >= 4 && hxm::LoadLe32(region.data(), end - 4) == 0xFFFFFFFFu) end -= 4;
    if (end < kTrailerSize) return std::nullopt;
    const std::uint8_t* t = region.data() + end - kTrailerSize;
    if (hxm::LoadLe32(t, 0) != signature || WordSum32(region.first(end)) != 0) return std::nullopt;
    return Version3{t[4], t[5], t[6]};
}

std::optional<std::vector<std::uint8_t>> BootSettings(std::span<const std::uint8_t> chain) {
    if (chain.size() < 3 || chain[0] != 0x55 || chain[1] != 0xAA) return std::nullopt;
    // The search stays in the first image, or in what is there of it when the chain is cut short.
    const std::size_t size = std::min<std::size_t>(chain.size(), static_cast<std::size_t>(chain[2]) * 512);
    for (std::size_t i = 0; i + kSettingsMarkerLength + 2 + kBootSettingsSize <= size; ++i) {
        if (std::memcmp(chain.data() + i, kSettingsMarker, kSettingsMarkerLength) == 0) {
            // The block starts two bytes into the marker, matching where BuildChainImage puts it,
            // so the result begins with the marker's last four characters.
            return std::vector<std::uint8_t>(chain.begin() + i + 2, chain.begin() + i + 2 + kBootSettingsSize);
        }
    }
    return std::nullopt;
}

}  // namespace hxsim::image
