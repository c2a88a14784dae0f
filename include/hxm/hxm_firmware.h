/* Firmware data access: flash region test and VPD. */
#ifndef HXM_FIRMWARE_H
#define HXM_FIRMWARE_H

#include <stddef.h>

#include "hxm/hxm_types.h"

/* ---- VPD ---- */

#define HX_VPD_VENDOR_ID 0x02010000u /* HX_VPD_INFO.VendorID expected on entry */
#define HX_VPD_V1_DATA_SIZE 128u
#define HX_VPD_V2_RAW_SIZE 1024u
#define HX_VPD_MAX_ENTRIES 30u

#pragma pack(push, 1)
/* First-series adapters: 128 raw VPD bytes from adapter NVRAM. */
typedef struct HX_VPD_INFO {
    HX_UINT32 VendorID;     /* must be HX_VPD_VENDOR_ID on entry */
    HX_UINT8 Reserved[8];   /* not written */
    HX_UINT8 VPDData[128];  /* raw VPD image bytes */
} HX_VPD_INFO;

/* The first 1024 bytes of the VPD flash region, unparsed. */
typedef struct HX_VPD_INFO_V2_RAW {
    HX_UINT8 VPDData[1024];
} HX_VPD_INFO_V2_RAW;

/* One keyword of the parsed VPD. */
typedef struct HX_VPD_ENTRY {
    char Tag[4];          /* two keyword characters and a zero; "00" for the identifier string */
    char Data[128];       /* field data as text, zero-terminated */
    char Description[81]; /* English description of the keyword */
} HX_VPD_ENTRY;

typedef struct HX_VPD_INFO_V2 {
    HX_UINT32 NumEntries; /* valid entries, at most 30 */
    HX_VPD_ENTRY Entries[30];
} HX_VPD_INFO_V2;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(HX_VPD_INFO) == 140, "HX_VPD_INFO is 140 bytes");
static_assert(offsetof(HX_VPD_INFO, VPDData) == 12, "HX_VPD_INFO.VPDData at 12");
static_assert(sizeof(HX_VPD_INFO_V2_RAW) == 1024, "HX_VPD_INFO_V2_RAW is 1024 bytes");
static_assert(sizeof(HX_VPD_ENTRY) == 213, "HX_VPD_ENTRY is 213 bytes");
static_assert(offsetof(HX_VPD_ENTRY, Data) == 4, "HX_VPD_ENTRY.Data at 4");
static_assert(offsetof(HX_VPD_ENTRY, Description) == 132, "HX_VPD_ENTRY.Description at 132");
static_assert(sizeof(HX_VPD_INFO_V2) == 6394, "HX_VPD_INFO_V2 is 6394 bytes");
static_assert(offsetof(HX_VPD_INFO_V2, Entries) == 4, "HX_VPD_INFO_V2.Entries at 4");
#endif

HXM_EXTERN_C_BEGIN

/* Reads flash regions and writes each back unchanged: every region when
 * regionCode is 0, else the region of that code (up to 254). Gen2-or-later
 * adapters only. */
HXM_API HX_UINT32 HXM_CALL HXTestNVRAMFlashWrite(HX_UINT32 handle, HX_UINT32 regionCode);

/* VPD. */
/* First-series adapters: 128 VPD bytes through the firmware's NVRAM read. */
HXM_API HX_UINT32 HXM_CALL HXGetVPDInfo(HX_UINT32 handle, HX_VPD_INFO* vpd);
/* Later series: the raw 1024-byte VPD flash region. */
HXM_API HX_UINT32 HXM_CALL HXGetVPDInfoV2Raw(HX_UINT32 handle, HX_VPD_INFO_V2_RAW* vpd);
/* Later series: the VPD region parsed into keyword entries. The status is that
 * of the end tag test: HX_STATUS_VPD_CORRUPTED when the region has none. */
HXM_API HX_UINT32 HXM_CALL HXGetVPDInfoV2(HX_UINT32 handle, HX_VPD_INFO_V2* vpd);
/* Later series: the flash package version "aa.bb.cc" (buffer of at least 9
 * bytes); "00.00.00" when the VPD holds none. */
HXM_API HX_UINT32 HXM_CALL HXGetFlashImageVerV2(HX_UINT32 handle, char* version);
/* Later series: the "SN" keyword, at most length - 1 characters and a zero. */
HXM_API HX_UINT32 HXM_CALL HXGetFlashSerialNum_V2(HX_UINT32 handle, HX_UINT32 length, char* serialNumber);

HXM_EXTERN_C_END

#endif /* HXM_FIRMWARE_H */
