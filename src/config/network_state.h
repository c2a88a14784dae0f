// Names of the address-state codes of the initialize-firmware block.
#pragma once

#include "hxm/hxm.h"

namespace hxm {

inline constexpr HX_UINT32 kAddressStateCodes = 7;  // 0 to 6

// The code's text, at most size - 1 characters, always terminated.
// HX_STATUS_INVALID_PARAMETER for a code above 6, size 0 or a null buffer.
HX_UINT32 GetAddressStateName(HX_UINT32 code, HX_UINT32 size, char* buffer);
// The text itself, or "" for a code above 6.
const char* AddressStateText(HX_UINT32 code);

}  // namespace hxm
