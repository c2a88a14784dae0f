/* Flash update and validation of the later series, and the versions a flash
 * image file or an adapter holds. */
#ifndef HXM_FLASH_H
#define HXM_FLASH_H

#include <stddef.h>

#include "hxm/hxm_types.h"

#define HX_FLASH_VERSION_FIELD 32u
#define HX_FLASH_UPDATE_REGIONS 24u

#pragma pack(push, 1)
/* Twenty zero-terminated version texts (empty when a component is absent). */
typedef struct HX_FLASH_VERSIONS {
    char MultiBootVersion[32];
    char MultiBootVersionF2[32];
    char FCFirmwareVersion[32];
    char FCoEFirmwareVersion[32];
    char NICFirmwareVersion[32];
    char NicBiosBoot[32];
    char NicFCodeBoot[32];
    char NicEFIBoot[32];
    char FCBiosBoot[32];
    char FCFCodeBoot[32];
    char FCEFIBoot[32];
    char FCoEBiosBoot[32];
    char FCoEFCodeBoot[32];
    char FCoEEFIBoot[32];
    char iSCSIBiosBoot[32];
    char iSCSIFCodeBoot[32];
    char iSCSIEFIBoot[32];
    char CRBInit[32];
    char PegTune[32];
    char BootLoader[32];
} HX_FLASH_VERSIONS;

/* One adapter a flash image file is meant for. */
typedef struct HX_SUPPORTED_ADAPTER {
    HX_UINT32 DeviceID;
    HX_UINT32 VendorID;
    HX_UINT32 SubSystemDeviceID;
    HX_UINT32 SubSystemVendorID;
} HX_SUPPORTED_ADAPTER;

/* What the last flash update or comparison of an adapter did. */
typedef struct HX_FLASH_UPDATE_RESULT {
    HX_UINT32 Status;          /* what the call returned */
    HX_UINT32 RegionsWritten;  /* entries of Written */
    HX_UINT32 Written[24];     /* region codes written and read back, in order */
    HX_UINT32 FailedRegion;    /* the region whose write, read-back or VPD step failed; 0: none */
    HX_UINT32 MismatchRegion;  /* the first region whose contents differ from the file; 0: none */
    HX_UINT32 VpdStatus;       /* the flash library's status of the VPD step */
} HX_FLASH_UPDATE_RESULT;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(HX_FLASH_VERSIONS) == 640, "HX_FLASH_VERSIONS is 640 bytes");
static_assert(offsetof(HX_FLASH_VERSIONS, NICFirmwareVersion) == 128, "HX_FLASH_VERSIONS.NICFirmwareVersion at 128");
static_assert(offsetof(HX_FLASH_VERSIONS, BootLoader) == 608, "HX_FLASH_VERSIONS.BootLoader at 608");
static_assert(sizeof(HX_SUPPORTED_ADAPTER) == 16, "HX_SUPPORTED_ADAPTER is 16 bytes");
static_assert(offsetof(HX_SUPPORTED_ADAPTER, SubSystemVendorID) == 12, "HX_SUPPORTED_ADAPTER.SubSystemVendorID at 12");
static_assert(sizeof(HX_FLASH_UPDATE_RESULT) == 116, "HX_FLASH_UPDATE_RESULT is 116 bytes");
static_assert(offsetof(HX_FLASH_UPDATE_RESULT, FailedRegion) == 104, "HX_FLASH_UPDATE_RESULT.FailedRegion at 104");
#endif

HXM_EXTERN_C_BEGIN

/* Compares the adapter's flash with what an update of the file would write
 * (0x20000145 when a region differs; HXGetFlashUpdateResult names it). */
HXM_API HX_UINT32 HXM_CALL HXValidateCardFlashiSCSI(HX_UINT32 handle, const char* fileName);
HXM_API HX_UINT32 HXM_CALL HXValidateCardFlashiSCSIBuffer(HX_UINT32 handle, HX_UINT32 length, const HX_UINT8* buffer);
/* The text of a progress code; always 0. No terminator when the text fills the capacity. */
HXM_API HX_UINT32 HXM_CALL HXGetFlashUpdateMessage(HX_UINT32 progressCode, HX_UINT32 capacity, char* text);
/* The result of the last HXUpdateiSCSIFWv2 / HXValidateCardFlashiSCSI of the adapter in this process. */
HXM_API HX_UINT32 HXM_CALL HXGetFlashUpdateResult(HX_UINT32 handle, HX_FLASH_UPDATE_RESULT* result);
/* The folder where a failed comparison leaves the two contents of each differing
 * region as new files (mode 0600); null or "" for none (the default, unless the
 * environment names one in HXM_FLASH_COMPARE_DIR). */
HXM_API HX_UINT32 HXM_CALL HXSetFlashCompareFolder(const char* folder);

/* Versions in an image (the flash library's status number is returned as is). */
HXM_API HX_UINT32 HXM_CALL HXGetBufferFlashVersions(HX_UINT32 length, const HX_UINT8* image, HX_FLASH_VERSIONS* versions);
HXM_API HX_UINT32 HXM_CALL HXGetFileFlashVersions(HX_FLASH_VERSIONS* versions, const char* fileName);
/* Versions in the adapter's flash. */
HXM_API HX_UINT32 HXM_CALL HXGetCNACardVersions(HX_UINT32 handle, HX_FLASH_VERSIONS* versions);
/* The adapters a file is meant for, and the chip revisions it names ("B0, C0"). */
HXM_API HX_UINT32 HXM_CALL HXGetFlashFileSupportedAdapterInfo(const char* fileName, HX_SUPPORTED_ADAPTER* adapters,
                                                             HX_UINT32 capacity, HX_UINT32* count, char* text,
                                                             HX_UINT32 textCapacity);
/* The package version of an image file for a model (out: 32 bytes). */
HXM_API HX_UINT32 HXM_CALL HXGetFileImageVerV2(HX_UINT32 model, const char* fileName, char* version);
/* The x86, FCode and EFI versions in the adapter's iSCSI boot code (three 16-byte texts). */
HXM_API HX_UINT32 HXM_CALL HXGetiSCSIBootVersions(HX_UINT32 handle, char* x86, char* fcode, char* efi);

HXM_EXTERN_C_END

#endif
