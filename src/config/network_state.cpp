/*
 * Serves fixed address-state texts from one table indexed by the code, either as a pointer or
 * copied into a caller's buffer.
 */
#include "config/network_state.h"

#include <cstring>

namespace hxm {
namespace {

constexpr const char* kStateTexts[kAddressStateCodes] = {
    "Unconfigured Address", "Invalid Address",    "Acquiring Address", "Tentative Address",
    "Deprecated Address",   "Valid Address",      "Disabling Address",
};

}  // namespace

const char* AddressStateText(HX_UINT32 code) { return code < kAddressStateCodes ? kStateTexts[code] : ""; }

HX_UINT32 GetAddressStateName(HX_UINT32 code, HX_UINT32 size, char* buffer) {
    if (code >= kAddressStateCodes || size == 0 || buffer == nullptr) return HX_STATUS_INVALID_PARAMETER;
    std::memset(buffer, 0, size);
    // The cleared last byte is never written, so a cut text still ends in zero.
    std::strncpy(buffer, kStateTexts[code], size - 1);
    return 0;
}

}  // namespace hxm
