/* Legacy firmware and boot code update: firmware download images, boot code
 * (PCI expansion ROM image chains), the flash update entry points. */
#ifndef HXM_LEGACY_H
#define HXM_LEGACY_H

#include <stddef.h>

#include "hxm/hxm_types.h"

/* Request types of HXUpdateiSCSIFWv2 / HXUpdateiSCSIFW. */
#define HX_UPDATE_FIRMWARE 1u           /* firmware, primary image */
#define HX_UPDATE_FIRMWARE_SECONDARY 5u /* firmware, secondary image */
#define HX_UPDATE_BOOTCODE 6u           /* boot code file */
#define HX_UPDATE_ISCSI_ROM 0x1Fu       /* iSCSI ROM file */

#define HX_IMAGE_MODEL_TEXT_SIZE 32u

#pragma pack(push, 1)
/* What a firmware download image says it is for (HXGetImageModel). */
typedef struct HX_IMAGE_MODEL {
    HX_UINT32 ModelCode;  /* 0x6110, 0x6122 or 0x6132 */
    char VersionText[32]; /* the header's version text, zero-terminated */
} HX_IMAGE_MODEL;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(HX_IMAGE_MODEL) == 36, "HX_IMAGE_MODEL is 36 bytes");
static_assert(offsetof(HX_IMAGE_MODEL, VersionText) == 4, "HX_IMAGE_MODEL.VersionText at 4");
#endif

/* Progress callback of a flash update: called with a progress code
 * (HXGetFlashUpdateMessage gives its text) on the updating thread. */
typedef void (*HX_FLASH_PROGRESS_CALLBACK)(HX_UINT32 progressCode);

HXM_EXTERN_C_BEGIN

/* Writes a firmware image, boot code file or iSCSI ROM file into the adapter's
 * flash. requestType: HX_UPDATE_*. progress may be null; only the flash image
 * update of the later series reports progress (a first-series raw write does
 * not call it). */
HXM_API HX_UINT32 HXM_CALL HXUpdateiSCSIFWv2(HX_UINT32 handle, const char* fileName, HX_UINT16 requestType,
                                             HX_FLASH_PROGRESS_CALLBACK progress);
/* HXUpdateiSCSIFWv2 without a progress callback. */
HXM_API HX_UINT32 HXM_CALL HXUpdateiSCSIFW(HX_UINT32 handle, const char* fileName, HX_UINT16 requestType);

/* The model code and version text of a firmware download image file. The
 * handle is not used. HX_STATUS_WRONG_IMAGE_TYPE when the file holds no valid
 * download header. */
HXM_API HX_UINT32 HXM_CALL HXGetImageModel(HX_UINT32 handle, const char* fileName, HX_IMAGE_MODEL* imageModel);

/* First-series adapters: writes 64 KiB of zeros over the boot code area.
 * HX_STATUS_MODEL_NOT_SUPPORTED on later series. */
HXM_API HX_UINT32 HXM_CALL HXEraseBootCode(HX_UINT32 handle);

/* Reads every image of the adapter's boot code and checks that its bytes sum
 * to 0: 0, or HX_STATUS_BOOTCODE_CHECKSUM from the first image that does not. */
HXM_API HX_UINT32 HXM_CALL HXChecksumBootCode(HX_UINT32 handle);

HXM_EXTERN_C_END

#endif /* HXM_LEGACY_H */
