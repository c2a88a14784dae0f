// The pieces of the portal property that read what the driver and the
// firmware report: the driver's portal record, the firmware state words,
// version texts and the boards the library names itself.
#pragma once

#include <cstddef>

#include "hxm/hxm.h"
#include "hxm/hxm_props.h"

namespace hxm {

// The driver's portal record (EXT_SC_QUERY_HBA_ISCSI_PORTAL).
inline constexpr std::size_t kDriverPortalRecordSize = 692;
inline constexpr std::size_t kDriverPortalAddress = 0;       // 16 bytes
inline constexpr std::size_t kDriverPortalAddressType = 16;  // u16
inline constexpr std::size_t kDriverPortalMac = 20;          // 6 bytes
inline constexpr std::size_t kDriverPortalText = 32;         // 128 bytes
inline constexpr std::size_t kDriverPortalDriverVersion = 288;  // 128 bytes
inline constexpr std::size_t kDriverPortalFwVersion = 416;      // 128 bytes
inline constexpr std::size_t kDriverPortalWordA = 674;          // u16
inline constexpr std::size_t kDriverPortalDwordB = 676;         // u32
inline constexpr std::size_t kDriverPortalDwordC = 680;         // u32
inline constexpr std::size_t kDriverTextSize = 128;
inline constexpr std::size_t kMacLength = 6;

// The firmware's system information and firmware detail records.
inline constexpr HX_UINT32 kSysInfoSize = 356;
inline constexpr std::size_t kSysInfoSerial = 336;  // 16 bytes, 15 used
inline constexpr HX_UINT32 kFwDetailSize = 256;
inline constexpr std::size_t kFwDetailVersion = 0;   // u16 x 4: major, minor, patch, fourth
inline constexpr std::size_t kFwDetailIscsi = 64;    // u16 x 2: major, minor
inline constexpr std::size_t kFwDetailSecond = 68;   // u16 x 4

// Defaults of the portal record while the firmware state is not known.
inline constexpr HX_UINT16 kDefaultFwState = 4;
inline constexpr HX_UINT16 kDefaultDhcpState = 2;

// The portal record's state fields from output registers 1 and 3 of the
// firmware state command. recognizedBoard: a board the library names itself,
// whose link speed bits are reported in their own form.
struct FwStateFields {
    HX_UINT16 fwState = 0;
    HX_UINT16 dhcpState = 0;
    HX_UINT16 linkStatus = 0;
    HX_UINT16 flwDupLSpeed = 0;
};
FwStateFields DecodeFwState(HX_UINT32 register1, HX_UINT32 register3, bool recognizedBoard,
                            HX_UINT16 dhcpStart = kDefaultDhcpState);

// The model name of a board the library names itself by its PCI device ID
// and board identifier, or nullptr.
const char* RecognizedBoardName(HX_UINT32 deviceId, HX_UINT16 boardId);

// Keeps the leading run of digits, '.' and '-' of a text field of `length`
// bytes and clears every byte after it.
void vnutil_TrimVersionText(std::size_t length, char* text);

// The first four numbers of a firmware version text (at most 127 characters
// read), split at blanks, dots, line feeds and tabs; each field read by its
// leading digits, 0 when it has none; missing fields 0.
void ParseFirmwareVersionNumbers(const char* text, std::size_t size, HX_UINT32 numbers[4]);

// The portal record's defaults: the driver's firmware version text, fwState 4
// and dhcpState 2.
void vnutil_copyVersionInfo(HX_PORTAL_PROPERTY* property, const HX_UINT8* driverPortal);

}  // namespace hxm
