// Everything that makes one simulated adapter port what it is: the board it
// sits on (PCI identity, board identifiers, serial number, addresses, OEM and
// VPD texts, versions), the function's place on the board, what its firmware
// reports, and the flaws a broken board is asked to have.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/firmware/target_logins.h"
#include "sim/firmware/diag_settings.h"
#include "sim/image/board_identity.h"

namespace hxsim::fw {

enum class Generation { Gen1, Gen2, Gen3 };

Generation GenerationOf(std::uint16_t deviceId);
inline bool IsGen2OrLater(Generation g) { return g != Generation::Gen1; }

struct AdapterConfig {
    std::string model;          // catalogue name
    image::BoardIdentity board; // shared by the ports of one board
    image::ImageFlaws flaws;

    // This function on the board.
    std::uint16_t boardPort = 0;
    std::uint32_t pciFunction = 0;
    std::uint32_t numIscsiPciFuncs = 1;

    // Chip record.
    std::uint16_t chipRecordBoardId = 0;
    std::uint8_t chipRevision = 0x02;
    bool chipRevisionValid = true;

    // Firmware state (mailbox 0x69): register 2 is the board identifier in
    // bits 0-15 and the chip version in bits 16-19.
    std::uint16_t mailboxBoardId = 0;
    std::uint8_t chipVersion = 0;
    std::uint32_t fwStateRegister1 = 0x0000;
    std::uint32_t fwStateRegister3 = 0x3A1E;  // address acquired, link up, speed/duplex bits

    // NVRAM.
    std::string chipType;     // the 32-bit word at NVRAM offset 0, as 4 characters
    std::string boardString;  // board parameter block, 16 bytes
    std::uint16_t nvramBoardId = 0;

    // Driver records and firmware information.
    std::string driverVersion = "5.01.03.12";
    std::string firmwareVersionText;  // the driver's running firmware text
    std::array<std::uint16_t, 4> detailFirmwareVersion{};
    std::array<std::uint16_t, 4> detailSecondVersion{};
    std::uint16_t iscsiVersionMajor = 1;
    std::uint16_t iscsiVersionMinor = 0;
    std::array<std::uint8_t, 4> ipAddress{};
    bool portalMacZero = false;  // the driver reports no MAC address
    // The "isns" and "dcbx" settings of the port (net_firmware.h).
    nlohmann::json networkSettings = nlohmann::json::object();

    // Sessions of the target entries (target_logins.h) and the firmware's
    // iSCSI passthru (text_relay.h).
    SessionSettings sessions;
    bool textPassthru = true;
    // Diagnostics (diag_settings.h).
    DiagSettings diag;

    image::MacAddress Mac() const { return image::PortMac(board, boardPort); }
    Generation generation() const { return GenerationOf(board.deviceId); }
};

// Applies a port's settings to a model: "serialNumber", "mac" (the port's
// address, "aa:bb:cc:dd:ee:ff"), "boardId" (the identifier every record of the
// board reports), "mailboxBoardId" (only the firmware state's, after
// "boardId"), "boardPort", "pciFunction", "boardString", "oemModel",
// "firmwareVersion", "driverVersion", "flashPackageVersion", "ipAddress";
// the chip record's "deviceId" (alone; it also decides the series),
// "subVendorId", "subSystemId", "chipRevision" and "chipRevisionValid";
// "vpd", the VPD field by field (the flash VPD region, or the NVRAM VPD of a
// Gen1 board): {"identifier": text, "readOnly": [[keyword, value], ...],
// "readWrite": [...], "noFlashPackageVersion", "noEndTag", "badChecksum"}.
// false with a message for a malformed value.
bool ApplySettings(const nlohmann::json& settings, AdapterConfig& config, std::string& error);

}  // namespace hxsim::fw
