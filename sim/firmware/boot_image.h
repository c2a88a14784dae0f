// What the firmware of a later-series adapter starts from: the firmware
// region its chip revision runs (0x74 for revision 0x54 of the 0x6E22 family,
// 0x97 otherwise) and the boot loader (0x72), both read from flash through
// the flash layout table. A start or an adapter reset comes up on them only
// when both are whole (signature and sum); otherwise the adapter stays down,
// as a card whose update was cut off would. A board whose layout table cannot
// be read at all (a flawed board of the catalogue) runs as configured.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/firmware/adapter_config.h"
#include "sim/image/board_identity.h"

namespace hxsim::fw {

struct BootImage {
    bool booted = false;
    std::string reason;                    // why it did not start
    image::Version3 firmware;              // the version it runs
    std::optional<std::string> packageVersion;  // "aa.bb.cc" from the VPD, when readable
};

BootImage ReadBootImage(const AdapterConfig& config, std::span<const std::uint8_t> flash);

// The running firmware version as the portal and system records carry it.
std::string FirmwareVersionText(const image::Version3& version);

}  // namespace hxsim::fw
