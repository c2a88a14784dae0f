// The LUN scan that stands in for a refused REPORT LUNS, and the sense and
// INQUIRY readings it rests on.
#pragma once

#include "hxm/hxm.h"
#include "hxm/hxm_scsi.h"

namespace hxm {

inline constexpr HX_UINT16 kScanLunCount = 150;

// The sense key of fixed-format (0x70/0x71) or descriptor-format (0x72/0x73)
// sense data; the buffer holds at least 3 bytes.
HX_UINT8 SenseKeyOfAnyFormat(const HX_UINT8* sense);
// Whether standard INQUIRY data (at least 2 bytes) shows a logical unit.
bool InquiryShowsLun(const HX_UINT8* inquiry);
// INQUIRY to LUNs 0 to 149 of the address's bus and target; present LUNs are
// written as an SPC LUN list into response as far as they fit. Returns
// HX_STATUS_DATA_BUILT_BY_API, HX_STATUS_BUFFER_TOO_SMALL when some did not
// fit, or reportStatus when none was found.
HX_UINT32 ScanLunsByInquiry(HX_UINT32 handle, const HX_SCSI_ADDRESS& address, HX_UINT8* response,
                            HX_UINT32 responseLength, HX_UINT32 reportStatus);

}  // namespace hxm
