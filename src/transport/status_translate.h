// The translation of a driver's completion words into library statuses.
#pragma once

#include "hxm/hxm.h"

namespace hxm {

// Driver status translation: Status, DetailStatus and DriverErrorCode of a
// completed request with its command code and sub-code. Status 0 is not
// passed here. Includes the flash override (sub-code 1 or INT_CC_COPY_FW_FLASH).
HX_UINT32 TranslateDriverStatus(HX_UINT32 status, HX_UINT32 detailStatus, HX_UINT16 driverErrorCode,
                                HX_UINT32 commandCode, HX_UINT16 subCode);

}  // namespace hxm
