// The parser of a Send Targets text response: key=value strings, each ended
// by a zero byte, read into DISCOVERED_TARGET records. The text comes from
// the network, so every read is bounded by its length and every number is
// checked against its range. A pure function of its arguments (it only
// writes trace lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hxm/hxm.h"
#include "hxm/hxm_sendtargets.h"

namespace hxm {

inline constexpr std::size_t kSendTargetsMaxString = 256;  // longer strings are an invalid response
inline constexpr std::size_t kSendTargetsMaxValue = 447;
inline constexpr std::size_t kSendTargetsMaxIpv6Text = 39;

struct SendTargetsDefaults {
    ISCSIIPADDR address{};  // the portal's
    HX_UINT16 port = 0;     // the discovery entry's TargetPort
};

// Parses `length` bytes of text. Records go to targets[0 .. capacity-1];
// *found counts every record of the text, stored or not. Returns 0,
// HX_STATUS_BUFFER_TOO_SMALL when more were found than capacity holds, or
// HX_STATUS_DRIVER_UNKNOWN_ERROR for an invalid response (a string over 256
// characters or without its zero byte, a first string that is not a
// TargetName, a key without "=", an address that is not four numbers of at
// most 255 or a bracketed IPv6 address, a port or tag above 65535). Empty
// strings (padding) are skipped. targets may be null when capacity is 0.
HX_UINT32 vnutil_ParseTextCommandPDU(const HX_UINT8* text, std::size_t length, const SendTargetsDefaults& defaults,
                                     DISCOVERED_TARGET* targets, HX_UINT32 capacity, HX_UINT32* found);

// Dotted IPv4: exactly four decimal numbers of 0 to 255.
bool ParseIpv4Text(std::string_view text, HX_UINT8 (&out)[4]);
// The text form of RFC 4291 section 2.2: eight 16-bit hex groups, "::" once
// for a run of zero groups, an embedded dotted IPv4 tail; network order.
bool ParseIpv6Text(std::string_view text, HX_UINT8 (&out)[16]);

}  // namespace hxm
