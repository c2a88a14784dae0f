/* hxm: management library for Varnel iSCSI host bus adapters.
 *
 * Every export returns an HX_UINT32 status (hxm_status.h) unless its comment
 * says otherwise. Records are byte-packed and little-endian.
 */
#ifndef HXM_H
#define HXM_H

#include "hxm/hxm_types.h"
#include "hxm/hxm_status.h"
#include "hxm/hxm_ioctl.h"

#define HX_API_VERSION 0x00060320u /* 0.6.3.32 */
#define HX_DRIVER_INTERFACE_VERSION 6u

/* Trace flags for HXEnableDebugTraceiSCSI. */
#define HX_TRACE_LEVEL_MASK 0x0000FFFFu
#define HX_TRACE_NO_FLUSH 0x00100000u
#define HX_TRACE_CONSOLE 0x01000000u
#define HX_TRACE_NO_FILE 0x02000000u
#define HX_TRACE_EXACT_LEVEL 0x04000000u

/* Trace levels (smaller is more important). */
#define HX_TRACE_ENTER 4u
#define HX_TRACE_ERROR 80u
#define HX_TRACE_FAILURE 256u
#define HX_TRACE_WARNING 512u
#define HX_TRACE_INFO 1024u
#define HX_TRACE_DATA 4096u

#pragma pack(push, 1)
/* The two API feature masks, as read and written by HXIGetAPIFeatures and
 * HXISetAPIFeatures. */
typedef struct HX_API_FEATURES {
    HX_UINT32 FeatureMask1;
    HX_UINT32 featureMask2;
} HX_API_FEATURES;
#pragma pack(pop)

HXM_EXTERN_C_BEGIN

/* Status texts and version. */
HXM_API const char* HXM_CALL HXGetErrorStringiSCSI(HX_UINT32 status);
HXM_API HX_UINT32 HXM_CALL HXGetVersioniSCSI(char* buffer, HX_UINT32 length);

/* Trace log. */
HXM_API HX_UINT32 HXM_CALL HXEnableDebugTraceiSCSI(char* logFileName, char* backupSuffix, HX_INT32 maxSize,
                                                   HX_UINT32 flags);
HXM_API HX_UINT32 HXUserTrace(HX_UINT32 device, const char* format, ...);

/* API features and flags. The init record is not read. */
HXM_API HX_UINT32 HXM_CALL HXIHXMAPIInit(void* initRecord);
HXM_API HX_UINT32 HXM_CALL HXIGetAPIFeatures(HX_API_FEATURES* features);
HXM_API HX_UINT32 HXM_CALL HXISetAPIFeatures(const HX_API_FEATURES* features);
HXM_API HX_UINT32 HXM_CALL HXILDGetAPIFeatures(void* features);
HXM_API HX_UINT32 HXM_CALL HXILDSetAPIFeatures(void* features);
HXM_API HX_UINT32 HXM_CALL HXIsVMwareOS(void);
HXM_API HX_UINT32 HXM_CALL HXSetIsVMwareOS(HX_UINT32 flag);
HXM_API HX_UINT32 HXM_CALL HXGetVMWareOSDevName(HX_UINT32 handle, char* buffer);
HXM_API HX_UINT32 HXM_CALL HXGetDriverVersionNoIoctl(HX_UINT32 handle);
HXM_API HX_UINT32 HXM_CALL HXGetSystemBootTime(HX_UINT32* bootTime);
HXM_API HX_UINT32 HXM_CALL HXScanForNewTgts(void);

/* Raw driver transport: one control request to the adapter behind handle.
 * With checkHandle 0 the handle is still range-checked. */
HXM_API HX_UINT32 HXM_CALL SRBWithHeaderDeviceIoControliSCSI(HX_UINT32 handle, HX_UINT32 commandCode,
                                                             HX_UINT16 subCode, void* request,
                                                             HX_UINT32 requestLength, void* response,
                                                             HX_UINT32 responseCapacity,
                                                             HX_UINT32* bytesReturned, HX_UINT16 instance,
                                                             HX_UINT32 param, HX_UINT32 checkHandle);

HXM_EXTERN_C_END

/* The exports of each subsystem. */
#include "hxm/hxm_model.h"
#include "hxm/hxm_firmware.h"
#include "hxm/hxm_props.h"
#include "hxm/hxm_open.h"
#include "hxm/hxm_config.h"
#include "hxm/hxm_targets.h"
#include "hxm/hxm_chap.h"
#include "hxm/hxm_dump.h"
#include "hxm/hxm_scsi.h"
#include "hxm/hxm_sendtargets.h"
#include "hxm/hxm_legacy.h"
#include "hxm/hxm_stats.h"
#include "hxm/hxm_diag.h"
#include "hxm/hxm_node.h"
#include "hxm/hxm_flash.h"
#include "hxm/hxm_network.h"
#include "hxm/hxm_isns.h"
#include "hxm/hxm_boot.h"
#include "hxm/hxm_events.h"

#endif /* HXM_H */
