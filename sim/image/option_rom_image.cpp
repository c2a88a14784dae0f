/*
 * Builds PCI option ROM images from plans and joins them into one boot component. BootRomChainPlan
 * can supply the plans; BuildBootRomChain passes each to BuildBootRomImage, appends the results in
 * order, then adds the optional locator and the padding. Within an image the filler goes in first,
 * headers and settings after it, and the checksum last, because it covers the bytes before it.
 */
#include "sim/image/option_rom_image.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"
#include "sim/image/region_contents.h"

namespace hxsim::image {

std::vector<std::uint8_t> BuildBootRomImage(const BootRomPlan& plan) {
    // Zero units still yields one 512-byte block, so the fixed header writes below stay in bounds.
    const std::size_t size = std::size_t{std::max<std::uint16_t>(plan.units, 1)} * 512;
    std::vector<std::uint8_t> b(size, 0);
    std::uint32_t x = plan.seed * 2654435761u + 7;
    for (std::size_t i = 0x200; i + 2 < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<std::uint8_t>(x >> 16);
    }
    b[0] = 0x55;
    b[1] = 0xAA;
    b[2] = static_cast<std::uint8_t>(plan.codeType == 0 ? plan.units : 0);
    hxm::StoreLe16(b.data(), 0x18, static_cast<std::uint16_t>(kBootRomPcirOffset));
    std::uint8_t* p = b.data() + kBootRomPcirOffset;
    std::memcpy(p, "PCIR", 4);
    hxm::StoreLe16(p, 4, plan.vendorId);
    hxm::StoreLe16(p, 6, plan.deviceId);
    hxm::StoreLe16(p, 0x0A, 0x18);
    hxm::StoreLe16(p, 0x10, plan.units);
    hxm::StoreLe16(p, 0x12, static_cast<std::uint16_t>(plan.revisionMajor << 8 | plan.revisionMinor));
    p[0x14] = plan.codeType;
    p[0x15] = plan.last ? 0x80 : 0x00;
    if (plan.dataArea && plan.codeType == 0) {
        b[0x14] = plan.hardwareCode;
        std::memcpy(b.data() + 0x1C, "SVID", 4);
        hxm::StoreLe16(b.data(), 0x20, plan.ssvid);
        hxm::StoreLe16(b.data(), 0x2A, plan.deviceId);
        if (plan.commonModel) {
            std::memcpy(b.data() + 0x40, "MODL", 4);
            std::memset(b.data() + 0x44, ' ', 18);
        }
    } else if (plan.dataArea) {
        b[0x0E] = plan.hardwareCode;
        hxm::StoreLe16(b.data(), 0x10, plan.ssdid);
    }
    // The EFI header takes bytes 2 to 7 and replaces the 0 written to byte 2 above; the data area
    // at 0x0E lies clear of it.
    if (plan.codeType == 3) {
        hxm::StoreLe16(b.data(), 2, static_cast<std::uint16_t>(plan.units));
        hxm::StoreLe32(b.data(), 4, 0x0EF1);
    }
    // Full settings end just before 0x302, so a one-unit image drops them without an error. They
    // overwrite filler from 0x200 on and so must come after it.
    if (plan.settings && plan.codeType == 0 && kBootRomSettingsMarker + 2 + 512 <= size) {
        std::memcpy(b.data() + kBootRomSettingsMarker, "MEKCP ", 6);
        // The block runs from the marker's third byte: "KCP " and 508 bytes of settings.
        std::copy_n(plan.settings->begin(), std::min<std::size_t>(plan.settings->size(), 508),
                    b.begin() + kBootRomSettingsMarker + 6);
    }
    b[size - 2] = 0;
    std::uint8_t sum = 0;
    // The last byte negates the sum of the rest: a sum of 0x3C gives 0xC4, and the total wraps to
    // 0.
    for (std::size_t i = 0; i + 1 < size; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
    b[size - 1] = static_cast<std::uint8_t>(0u - sum);
    return b;
}

std::vector<std::uint8_t> BuildBootRomChain(std::span<const BootRomPlan> images, bool locator,
                                            std::size_t componentSize) {
    std::vector<std::uint8_t> chain;
    for (const BootRomPlan& plan : images) {
        std::vector<std::uint8_t> image = BuildBootRomImage(plan);
        chain.insert(chain.end(), image.begin(), image.end());
    }
    if (locator) {
        std::vector<std::uint8_t> record = BuildLayoutLocator(0x3F1000);
        chain.insert(chain.end(), record.begin(), record.end());
    }
    // Padding only lengthens: a chain already longer than componentSize is returned whole.
    if (chain.size() < componentSize) chain.resize(componentSize, 0xFF);
    return chain;
}

std::vector<BootRomPlan> BootRomChainPlan(std::uint16_t deviceId, std::uint16_t ssdid, std::uint8_t hardwareCode) {
    BootRomPlan x86;
    x86.deviceId = deviceId;
    x86.ssdid = ssdid;
    x86.hardwareCode = hardwareCode;
    x86.revisionMajor = 0x31;
    x86.revisionMinor = 0x05;
    x86.seed = 3;
    // The copies carry over the IDs and hardware code, so those must be set first. The x86 plan
    // keeps the default 4 units, which makes the chain 4 + 2 + 3 units, or 4608 bytes.
    BootRomPlan fcode = x86;
    fcode.codeType = 1;
    fcode.revisionMajor = 2;
    fcode.revisionMinor = 7;
    fcode.units = 2;
    fcode.seed = 4;
    BootRomPlan efi = x86;
    efi.codeType = 3;
    efi.revisionMajor = 4;
    efi.revisionMinor = 9;
    efi.units = 3;
    efi.last = true;
    efi.seed = 5;
    return {x86, fcode, efi};
}

}  // namespace hxsim::image
