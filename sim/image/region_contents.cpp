/*
 * Produces the factory bytes of a flash region or a first-series data area. BuildRegion starts
 * from an erased buffer, picks a builder by the region's kind and lays the result at the front, so
 * what the builder does not cover stays 0xFF. BuildFirmwareImage and BuildBootCodeChain do the
 * same for the first-series forms, using the private builders above them, which write straight
 * into the caller's buffer and rely on its size having been checked. Filler depends only on a
 * seed, so the same inputs give the same filler.
 */
#include "sim/image/region_contents.h"

#include "sim/image/settings_regions.h"

#include <cstdio>
#include <cstring>

#include "ground/le.h"
#include "sim/image/board_config.h"
#include "sim/image/flash_components.h"

namespace hxsim::image {
namespace {

constexpr std::uint8_t kErased = 0xFF;

// Deterministic filler standing in for code, different per region.
void FillCode(std::vector<std::uint8_t>& out, std::size_t from, std::size_t to, std::uint8_t seed) {
    // A linear congruential generator modulo 2^32 supplies the bytes. The top byte is taken
    // because the low bits of such a generator repeat after short periods. The range is half-open
    // and unchecked: the caller keeps `to` within `out`, and nothing is written when `from` is not
    // below `to`.
    std::uint32_t x = 0x9E3779B9u ^ seed;
    for (std::size_t i = from; i < to; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<std::uint8_t>(x >> 24);
    }
}

std::uint32_t PackVersion(const Version3& v) {
    // The major number lands in the lowest byte: 7.10.3 packs to 0x00030A07, stored little-endian
    // as 07 0A 03 00. Nothing is masked, so each part has to fit in eight bits.
    return v.major | (static_cast<std::uint32_t>(v.minor) << 8) | (static_cast<std::uint32_t>(v.subminor) << 16);
}

void BuildFirmware(std::vector<std::uint8_t>& out, std::size_t size, const BoardIdentity& board,
                   std::uint32_t modelNumber, std::uint8_t seed) {
    // The length covers the 128 header bytes as well as the code, so `size` must be at least 256
    // for the header to fit in the first half. At exactly 256 no filler is written.
    const std::size_t length = size / 2;
    hxm::StoreLe32(out.data(), 0, static_cast<std::uint32_t>(length));
    hxm::StoreLe32(out.data(), 4, PackVersion(board.firmware));
    std::memcpy(out.data() + 8, "VFWI", 4);
    hxm::StoreLe16(out.data(), 12, board.deviceId);
    hxm::StoreLe16(out.data(), 14, seed);
    std::memset(out.data() + 16, 0, 112);
    std::memcpy(out.data() + 16, "VRNL", 4);
    hxm::StoreLe32(out.data(), 20, modelNumber);
    out[96] = 'v';
    // At most 31 bytes including the terminator, so the text ends by offset 127 and cannot reach
    // the code at 128.
    std::snprintf(reinterpret_cast<char*>(out.data() + 97), 31, "%02u.%02u.%02u", board.firmware.major,
                  board.firmware.minor, board.firmware.subminor);
    FillCode(out, 128, length, seed);
}

// One option ROM image at `at`: codeType 0 (x86) or 3 (EFI).
void BuildOptionRom(std::vector<std::uint8_t>& out, std::size_t at, const BoardIdentity& board, std::uint8_t codeType,
                    bool last, std::uint8_t seed) {
    // The caller guarantees kOptionRomImageSize bytes from `at`. The pieces are packed without
    // overlap: PCIR at 0x1C to 0x33, boot text at 0x40 to 0x5F, the x86 version marker and text at
    // 0x60 to 0x7F, code from 0x80.
    std::uint8_t* rom = out.data() + at;
    std::memset(rom, 0, kOptionRomImageSize);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = static_cast<std::uint8_t>(kOptionRomImageSize / 512);
    hxm::StoreLe16(rom, 0x18, 0x1C);
    std::uint8_t* pcir = rom + 0x1C;
    std::memcpy(pcir, "PCIR", 4);
    hxm::StoreLe16(pcir, 4, board.vendorId);
    hxm::StoreLe16(pcir, 6, board.deviceId);
    hxm::StoreLe16(pcir, 10, 0x18);  // structure length
    pcir[12] = 0;                    // structure revision
    pcir[13] = 0x00;                 // class code: other mass storage controller
    pcir[14] = 0x80;
    pcir[15] = 0x01;
    hxm::StoreLe16(pcir, 16, static_cast<std::uint16_t>(kOptionRomImageSize / 512));
    hxm::StoreLe16(pcir, 18, static_cast<std::uint16_t>((board.bootCode.major << 8) | board.bootCode.minor));
    pcir[20] = codeType;
    pcir[21] = last ? 0x80 : 0x00;
    char text[32] = {};
    std::snprintf(text, sizeof text, "VNBOOT %u.%02u.%02u", board.bootCode.major, board.bootCode.minor,
                  board.bootCode.subminor);
    std::memcpy(rom + 0x40, text, sizeof text);
    if (codeType == 0) {
        // The full version text the boot code carries after its marker.
        char full[22] = {};
        std::snprintf(full, sizeof full, "%u.%02u.%02u", board.bootCode.major, board.bootCode.minor,
                      board.bootCode.subminor);
        std::memcpy(rom + 0x60, "$$VNVER$$ ", 10);
        std::memcpy(rom + 0x6A, full, sizeof full);
    }
    std::vector<std::uint8_t> code(kOptionRomImageSize, 0);
    FillCode(code, 0x80, kOptionRomImageSize - 1, seed);
    // Copies offsets 0x80 to 0x7FFE and leaves 0x7FFF for the checksum, which has to be computed
    // after every other byte is in place.
    std::memcpy(rom + 0x80, code.data() + 0x80, kOptionRomImageSize - 0x81);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < kOptionRomImageSize; ++i) sum = static_cast<std::uint8_t>(sum + rom[i]);
    rom[kOptionRomImageSize - 1] = static_cast<std::uint8_t>(0u - sum);
}

void BuildBootCode(std::vector<std::uint8_t>& out, const BoardIdentity& board, std::uint8_t seed) {
    BuildOptionRom(out, 0, board, 0, false, seed);
    // The EFI image carries the last-image flag, since it ends the chain. Its seed differs by one
    // so that its filler is not a copy of the x86 image's.
    BuildOptionRom(out, kOptionRomImageSize, board, 3, true, static_cast<std::uint8_t>(seed + 1));
    const auto locator = BuildLayoutLocator(kLayoutTableAddress);
    std::memcpy(out.data() + 2 * kOptionRomImageSize, locator.data(), locator.size());
}

void BuildCode(std::vector<std::uint8_t>& out, const RegionPlan& plan) {
    char tag[5];
    // Code 0x2A gives the tag "C02A". The fifth byte of the buffer is for the terminator, which is
    // not copied. The length stored after the tag counts from the region's start, so it includes
    // these 8 bytes.
    std::snprintf(tag, sizeof tag, "C%03X", plan.code);
    std::memcpy(out.data(), tag, 4);
    const std::size_t length = plan.size / 2;
    hxm::StoreLe32(out.data(), 4, static_cast<std::uint32_t>(length));
    FillCode(out, 8, length, plan.code);
}

}  // namespace

std::vector<std::uint8_t> BuildLayoutLocator(std::uint32_t tableAddress) {
    std::vector<std::uint8_t> loc(kLayoutLocatorSize, 0);
    std::memcpy(loc.data(), "VFLT", 4);
    hxm::StoreLe32(loc.data(), 4, tableAddress);
    hxm::StoreLe16(loc.data(), 8, 1);  // locator version
    std::uint16_t sum = 0;
    // Adds the seven words before the checksum, so that all eight sum to 0 modulo 65536. For table
    // address 0x3F1000 the words are 0x4656, 0x544C, 0x1000, 0x003F, 1, 0 and 0; they sum to
    // 0xAAE2, and the checksum is 0x551E.
    for (std::size_t i = 0; i + 2 < kLayoutLocatorSize; i += 2) sum = static_cast<std::uint16_t>(sum + hxm::LoadLe16(loc.data(), i));
    hxm::StoreLe16(loc.data(), 14, static_cast<std::uint16_t>(0u - sum));
    return loc;
}

std::vector<std::uint8_t> BuildFirmwareImage(const BoardIdentity& board, std::size_t size, std::uint32_t modelNumber,
                                             std::uint8_t seed) {
    std::vector<std::uint8_t> out(size, kErased);
    // A smaller size is not an error: the result is simply all erased.
    if (size >= 256) BuildFirmware(out, size, board, modelNumber, seed);
    return out;
}

std::vector<std::uint8_t> BuildBootCodeChain(const BoardIdentity& board, std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> out(size, kErased);
    // Two 0x8000-byte images and the 16-byte locator need 0x10010 bytes; anything smaller comes
    // back erased.
    if (size >= 2 * kOptionRomImageSize + kLayoutLocatorSize) BuildBootCode(out, board, seed);
    return out;
}

std::uint16_t BootChainDevice(std::uint16_t familyDevice, std::uint8_t regionCode) {
    // The low digit selects the function, so it is cleared first: family 0x6E22 gives base 0x6E20,
    // FCoE 0x6E21 and iSCSI 0x6E22. Region codes not listed below get the family ID unmasked.
    const std::uint16_t base = static_cast<std::uint16_t>(familyDevice & 0xFFF0);  // 0x6E20, 0x6E30, 0x6E40
    switch (regionCode) {
        case region::kNicBootCode: return base;
        case region::kIscsiBootCode: return static_cast<std::uint16_t>(base + 2);
        case region::kFcoeBootCode2: return static_cast<std::uint16_t>(base + 1);
        case region::kFcoeBootCode:
            // Region 0x07 holds FC boot code on the Kestrel family, FCoE boot code on the Harrier family.
            return familyDevice == kDeviceGen3 ? kDeviceFcKestrel : static_cast<std::uint16_t>(base + 1);
        default: return familyDevice;
    }
}

std::vector<std::uint8_t> BuildRegion(const FamilyInfo& family, const RegionPlan& plan, const BoardIdentity& board,
                                      const ImageFlaws& flaws) {
    std::vector<std::uint8_t> out(plan.size, kErased);
    auto place = [&](const std::vector<std::uint8_t>& component) {
        // Cuts a component that is longer than the region instead of writing past it; a shorter
        // one leaves the tail erased.
        std::memcpy(out.data(), component.data(), std::min(component.size(), out.size()));
    };
    switch (plan.kind) {
        case RegionKind::Data:
            // Codes that are not settings regions leave the buffer erased.
            FillSettingsRegion(plan.code, board, out);
            break;
        case RegionKind::Firmware:
            if (plan.code == region::kFcFirmware || plan.code == region::kFcoeFirmware) {
                place(BuildTextFirmwareComponent(plan.code == region::kFcFirmware ? "FC" : "FCoE", board.firmware,
                                                 plan.size / 2, plan.code));
            } else {
                place(BuildFirmwareComponent(board.firmware, plan.size, plan.size / 2, plan.code));
            }
            break;
        case RegionKind::BootCode: {
            BootChainPlan chain;
            chain.deviceId = BootChainDevice(family.deviceId, plan.code);
            chain.subVendorId = board.subVendorId;
            chain.subSystemId = board.subSystemId;
            chain.model = board.oemModel;
            chain.major = board.bootCode.major;
            chain.minor = board.bootCode.minor;
            chain.subminor = board.bootCode.subminor;
            chain.seed = plan.code;
            place(BuildBootChain(chain));
            break;
        }
        case RegionKind::Code:
            // A zero signature means the code has no trailer form and gets the plain tagged layout
            // instead.
            if (const std::uint32_t signature = TrailerSignature(plan.code); signature != 0) {
                place(BuildTrailerComponent(signature, board.firmware, plan.size, plan.code));
            } else {
                BuildCode(out, plan);
            }
            break;
        case RegionKind::BoardConfig: {
            const auto record = BuildBoardConfig(family, board);
            std::memcpy(out.data(), record.data(), std::min(record.size(), out.size()));
            break;
        }
        case RegionKind::Vpd: {
            auto vpd = BuildVpd(BoardVpd(board, kFlashVpdSize), flaws.vpdDefect);
            // Contents that cannot be built leave the region erased, with no error to the caller.
            if (vpd) std::memcpy(out.data(), vpd->data(), std::min(vpd->size(), out.size()));
            break;
        }
    }
    return out;
}

}  // namespace hxsim::image
