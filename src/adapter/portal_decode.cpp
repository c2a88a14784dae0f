// Decoding of what the driver and the firmware report for the portal record.
#include "adapter/portal_decode.h"

#include <cstring>

namespace hxm {

namespace {

constexpr HX_UINT32 kReg3DhcpBits = 0x000E;
constexpr HX_UINT32 kReg3LinkUp = 0x0010;
// Bits 8 to 14; kReg3SpeedRecognized keeps only bits 12 to 14 of the same register.
constexpr HX_UINT32 kReg3SpeedDuplex = 0x7F00;
constexpr HX_UINT32 kReg3SpeedRecognized = 0x7000;
constexpr HX_UINT16 kSpeedRecognizedFullDuplex = 0x0800;

// Text length read from the driver's firmware version text.
constexpr std::size_t kVersionTextRead = 127;

bool IsVersionCharacter(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; }
bool IsSeparator(char c) { return c == ' ' || c == '.' || c == '\n' || c == '\t'; }

struct BoardName {
    HX_UINT16 boardId;
    const char* name;
};
constexpr BoardName kBoardNames[] = {
    {0x25, "VNE6B42"}, {0x26, "VNE6B42"}, {0x22, "VMH6B42"},
    {0x30, "VNE6C42"}, {0x32, "VNE6C42"}, {0x31, "VMH6C42"},
};
constexpr HX_UINT32 kOspreyDeviceId = 0x6E42;
constexpr HX_UINT16 kOspreyBoardId = 0x42;

}  // namespace

// Register 1 gives the state and register 3 the rest. DHCP bits are only ever added to dhcpStart,
// and with the link down, link status and speed stay 0. With the default start of 2, register3
// 0x2114 gives dhcpState 2 | 4 = 6 and link up; the speed word is 0x2100, or 0x2000 | 0x0800 =
// 0x2800 on a recognized board.
FwStateFields DecodeFwState(HX_UINT32 register1, HX_UINT32 register3, bool recognizedBoard, HX_UINT16 dhcpStart) {
    FwStateFields f;
    f.fwState = static_cast<HX_UINT16>(register1 & HX_FW_STATE_MASK);
    f.dhcpState = static_cast<HX_UINT16>(dhcpStart | (register3 & kReg3DhcpBits));
    if ((register3 & kReg3LinkUp) != 0) {
        f.linkStatus = HX_LINK_UP;
        f.flwDupLSpeed = recognizedBoard
                             ? static_cast<HX_UINT16>((register3 & kReg3SpeedRecognized) | kSpeedRecognizedFullDuplex)
                             : static_cast<HX_UINT16>(register3 & kReg3SpeedDuplex);
    }
    return f;
}

// Either the device ID or the board ID is enough for the first name; the table is searched by
// board ID alone. The text returned is a constant that the caller must not free.
const char* RecognizedBoardName(HX_UINT32 deviceId, HX_UINT16 boardId) {
    if (deviceId == kOspreyDeviceId || boardId == kOspreyBoardId) return "VNE6D42";
    for (const BoardName& b : kBoardNames)
        if (b.boardId == boardId) return b.name;
    return nullptr;
}

// An 8-byte field "4.2-1 b7" becomes "4.2-1" and three zero bytes. A field made up wholly of
// version characters is left without a terminator.
void vnutil_TrimVersionText(std::size_t length, char* text) {
    if (text == nullptr) return;
    std::size_t keep = 0;
    while (keep < length && IsVersionCharacter(text[keep])) ++keep;
    if (keep < length) std::memset(text + keep, 0, length - keep);
}

// "5.1a7..30" gives 5, 1, 30, 0: digits after the first other character are ignored and a run of
// separators counts as one. '-' is no separator, so "2-7" is the single number 2.
void ParseFirmwareVersionNumbers(const char* text, std::size_t size, HX_UINT32 numbers[4]) {
    for (int i = 0; i < 4; ++i) numbers[i] = 0;
    if (text == nullptr) return;
    // The scan stops at this limit as well as at a NUL, so the text need not be terminated.
    const std::size_t limit = size < kVersionTextRead ? size : kVersionTextRead;
    std::size_t at = 0;
    int field = 0;
    while (field < 4 && at < limit && text[at] != '\0') {
        if (IsSeparator(text[at])) {
            ++at;
            continue;
        }
        HX_UINT32 value = 0;
        bool leading = true;
        for (; at < limit && text[at] != '\0' && !IsSeparator(text[at]); ++at) {
            if (leading && text[at] >= '0' && text[at] <= '9')
                value = value * 10 + static_cast<HX_UINT32>(text[at] - '0');
            else
                leading = false;
        }
        // A field without leading digits still takes up its place, as 0, so later numbers keep
        // their positions.
        numbers[field++] = value;
    }
}

// Copies the text as raw bytes, adding no terminator; driverPortal must reach at least that many
// bytes past kDriverPortalFwVersion.
void vnutil_copyVersionInfo(HX_PORTAL_PROPERTY* property, const HX_UINT8* driverPortal) {
    std::memcpy(property->FWVersionText, driverPortal + kDriverPortalFwVersion, sizeof property->FWVersionText);
    property->fwState = kDefaultFwState;
    property->dhcpState = kDefaultDhcpState;
}

}  // namespace hxm
