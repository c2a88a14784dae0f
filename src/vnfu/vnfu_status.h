// The flash image library's own status numbers and their translation into
// the API's status codes. Every library operation returns one of these small
// numbers; the entry points of the API turn it into an HX_STATUS_ code.
#pragma once

#include "hxm/hxm.h"

namespace hxm {

inline constexpr HX_UINT32 VNFU_STATUS_SUCCESS = 0;
inline constexpr HX_UINT32 VNFU_STATUS_UNKNOWN = 1;
inline constexpr HX_UINT32 VNFU_STATUS_UNKNOWN_DEVICE = 2;
inline constexpr HX_UINT32 VNFU_STATUS_UNKNOWN_CHIP = 3;
inline constexpr HX_UINT32 VNFU_STATUS_NO_MEMORY = 4;
inline constexpr HX_UINT32 VNFU_STATUS_INCORRECT_IMAGE = 5;
inline constexpr HX_UINT32 VNFU_STATUS_ILT_SIGNATURE = 6;
inline constexpr HX_UINT32 VNFU_STATUS_DATA_SIGNATURE = 7;
inline constexpr HX_UINT32 VNFU_STATUS_MODIFY_IMAGE = 8;
inline constexpr HX_UINT32 VNFU_STATUS_IMAGE_VALIDATION = 9;
inline constexpr HX_UINT32 VNFU_STATUS_BOOTCODE = 10;
inline constexpr HX_UINT32 VNFU_STATUS_PEGTUNE_REGION = 11;
inline constexpr HX_UINT32 VNFU_STATUS_NOT_ACTIVATED = 12;
inline constexpr HX_UINT32 VNFU_STATUS_VPD_CORRUPTED = 13;
inline constexpr HX_UINT32 VNFU_STATUS_VPD_BLANK = 14;
inline constexpr HX_UINT32 VNFU_STATUS_VPD_INVALID = 15;
inline constexpr HX_UINT32 VNFU_STATUS_VPD_UNREADABLE = 16;
inline constexpr HX_UINT32 VNFU_STATUS_VPD_CHECKSUM = 17;
inline constexpr HX_UINT32 VNFU_STATUS_FLT_UNREADABLE = 18;
inline constexpr HX_UINT32 VNFU_STATUS_BOOT_REGION = 19;
inline constexpr HX_UINT32 VNFU_STATUS_CRBINIT_REGION = 20;
inline constexpr HX_UINT32 VNFU_STATUS_NIC_BOOT_REGION = 21;
inline constexpr HX_UINT32 VNFU_STATUS_ISCSI_BOOT_REGION = 22;
inline constexpr HX_UINT32 VNFU_STATUS_FCOE_BOOT_REGION = 23;
inline constexpr HX_UINT32 VNFU_STATUS_FW_REGION = 24;
inline constexpr HX_UINT32 VNFU_STATUS_ILT_INVALID = 25;
inline constexpr HX_UINT32 VNFU_STATUS_WRONG_CHIP_VERSION = 26;
inline constexpr HX_UINT32 VNFU_STATUS_INVALID_PARAMETER = 27;
inline constexpr HX_UINT32 VNFU_STATUS_REGION_NOT_FOUND = 28;
inline constexpr HX_UINT32 VNFU_STATUS_FC_BOOT_REGION = 29;
inline constexpr HX_UINT32 VNFU_STATUS_FC_FW_REGION = 30;
inline constexpr HX_UINT32 VNFU_STATUS_FCOE_FW_REGION = 31;
inline constexpr HX_UINT32 VNFU_STATUS_BOOT_VALIDATION = 32;
inline constexpr HX_UINT32 VNFU_STATUS_VPD_REGION = 33;
inline constexpr HX_UINT32 VNFU_STATUS_MINIDUMP_REGION = 34;
inline constexpr HX_UINT32 VNFU_STATUS_RESET_SEQ_REGION = 35;
inline constexpr HX_UINT32 VNFU_STATUS_COMPARE_FAILED = 36;
inline constexpr HX_UINT32 VNFU_STATUS_FLASH_READ = 37;
// VPD steps after the region writes of an update; no API code of their own.
inline constexpr HX_UINT32 VNFU_STATUS_VPD_UPDATE = 39;
inline constexpr HX_UINT32 VNFU_STATUS_FC0_VPD_UPDATE = 40;
inline constexpr HX_UINT32 VNFU_STATUS_FC1_VPD_UPDATE = 41;

// The API status code of a library status: 0 for 0, the HX_STATUS_FU_ code of
// 1 to 37, HX_STATUS_FU_UNKNOWN for every other number.
HX_UINT32 vnfuStatusToApiStatus(HX_UINT32 libraryStatus);

}  // namespace hxm
