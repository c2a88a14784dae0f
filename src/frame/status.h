// Status texts and the translation of driver completion words into statuses.
#pragma once

#include <cstddef>

#include "hxm/hxm.h"

namespace hxm {

// Text of a library code from the table, or nullptr when the code is not in it.
const char* StatusTableText(HX_UINT32 status);

// Driver status translation: Status, DetailStatus and DriverErrorCode of a
// completed request with its command code and sub-code. Status 0 is not
// passed here. Includes the flash override (sub-code 1 or INT_CC_COPY_FW_FLASH).
HX_UINT32 TranslateDriverStatus(HX_UINT32 status, HX_UINT32 detailStatus, HX_UINT16 driverErrorCode,
                                HX_UINT32 commandCode, HX_UINT16 subCode);

}  // namespace hxm
