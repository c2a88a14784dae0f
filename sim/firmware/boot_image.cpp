/*
 * Decides from the flash contents whether the firmware starts and which versions it then reports.
 * ReadBootImage finds the layout table, then checks the firmware region and the boot loader, and
 * stops with a reason at the first that fails. Regions are cut out through one bounds check, and
 * flash is only read.
 */
#include "sim/firmware/boot_image.h"

#include <algorithm>
#include <cstdio>

#include "sim/image/flash_components.h"
#include "sim/image/flash_family.h"
#include "sim/image/flash_layout.h"
#include "sim/image/vpd_image.h"

namespace hxsim::fw {
namespace {

constexpr std::uint8_t kChipRevisionFirstFirmware = 0x54;

std::optional<std::span<const std::uint8_t>> Region(const image::LayoutTable& table, std::span<const std::uint8_t> flash,
                                                    std::uint8_t code) {
    const auto* e = image::FindRegion(table, code);
    // The start is tested first so that the subtraction cannot wrap. In a flash of 0x1000 bytes, a
    // region at 0xF00 of size 0x200 is refused, as only 0x100 bytes remain.
    if (e == nullptr || e->start > flash.size() || e->size > flash.size() - e->start) return std::nullopt;
    return flash.subspan(e->start, e->size);
}

// "aa.bb.cc" from RM ("aabbcc") or from a vendor field holding "FFVaa.bb.cc".
std::optional<std::string> PackageVersion(std::span<const std::uint8_t> vpdRegion) {
    const auto parsed = image::ParseVpd(vpdRegion.first(std::min<std::size_t>(vpdRegion.size(), image::kFlashVpdSize)));
    if (!parsed) return std::nullopt;
    // RM and V9 are searched through the whole list first, so they win over an FFV field that
    // stands before them.
    for (const auto& f : parsed->readOnly) {
        // Six characters are required because substr throws when it starts past the end; 071031
        // becomes 07.10.31.
        if ((f.keyword == "RM" || f.keyword == "V9") && f.value.size() >= 6)
            return f.value.substr(0, 2) + "." + f.value.substr(2, 2) + "." + f.value.substr(4, 2);
    }
    for (const auto& f : parsed->readOnly) {
        if (f.keyword.size() == 2 && f.keyword[0] == 'V' && f.value.rfind("FFV", 0) == 0) return f.value.substr(3);
    }
    return std::nullopt;
}

}  // namespace

std::string FirmwareVersionText(const image::Version3& v) {
    char text[32];
    // The minor parts are padded to at least two digits: 7.4.22 gives 7.04.22.00.
    std::snprintf(text, sizeof text, "%u.%02u.%02u.00", v.major, v.minor, v.subminor);
    return text;
}

BootImage ReadBootImage(const AdapterConfig& config, std::span<const std::uint8_t> flash) {
    BootImage boot;
    // A board whose layout table is itself broken is one of the catalogue's
    // flawed boards: its firmware runs as configured.
    const auto table = flash.size() < image::kLayoutTableAddress + image::kLayoutHeaderSize
                           ? std::nullopt
                           : image::DecodeLayoutTable(flash.subspan(image::kLayoutTableAddress));
    if (!table) {
        boot.booted = true;
        boot.firmware = config.board.firmware;
        return boot;
    }
    const bool firstFirmware =
        config.board.deviceId == image::kDeviceGen2 && config.chipRevision == kChipRevisionFirstFirmware;
    const std::uint8_t firmwareCode = firstFirmware ? image::region::kFirmwareRev54 : image::region::kFirmware;
    const auto firmware = Region(*table, flash, firmwareCode);
    const auto version = firmware ? image::FirmwareComponentVersion(*firmware) : std::nullopt;
    // A missing region, one that runs past the flash and an image without a readable version all
    // end here with the same reason.
    if (!version) {
        boot.reason = "the firmware region does not hold a whole firmware image";
        return boot;
    }
    const auto loader = Region(*table, flash, image::region::kBootLoader);
    if (!loader || !image::TrailerComponentVersion(*loader, image::kSignatureBootLoader)) {
        boot.reason = "the boot loader region is not whole";
        return boot;
    }
    boot.booted = true;
    boot.firmware = *version;
    // The package version is optional: an unreadable VPD leaves it empty and does not stop the
    // start.
    if (const auto vpd = Region(*table, flash, image::region::kVpd)) boot.packageVersion = PackageVersion(*vpd);
    return boot;
}

}  // namespace hxsim::fw
