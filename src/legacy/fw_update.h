// The flash update entry points and their dispatch by request type.
#pragma once

#include "hxm/hxm.h"

namespace hxm {

// The driver's copy status that means the copy is not to be retried another way.
inline constexpr HX_UINT32 kCopyFlashOverride = 11;

// The update dispatch: boot code files are checked and rewritten and then
// written and read back; firmware goes to the primary image with the copy and
// recovery rules. -1 for a failed boot code preparation. The caller holds the
// access mutex.
HX_UINT32 vnutil_flashVarnelFW(HX_UINT32 handle, const char* fileName, HX_UINT16 requestType, HX_UINT32 fileLength,
                               HX_FLASH_PROGRESS_CALLBACK progress);
// One raw write by request type: 1 and 5 the firmware images, 6 boot code;
// HX_STATUS_UNSUPPORTED_IOCTL for any other type.
HX_UINT32 vnutil_FlashiSCSIFW(HX_UINT32 handle, const char* fileName, HX_UINT16 requestType, HX_UINT32 fileLength,
                              HX_FLASH_PROGRESS_CALLBACK progress);

}  // namespace hxm
