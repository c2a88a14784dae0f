/* SCSI commands to the logical units behind an adapter: any command block,
 * INQUIRY, REPORT LUNS (with a LUN scan when the target refuses it) and READ
 * CAPACITY, with the size in mebibytes. */
#ifndef HXM_SCSI_H
#define HXM_SCSI_H

#include <stddef.h>

#include "hxm/hxm_types.h"

/* Longest command block a passthrough carries. */
#define HX_SCSI_MAX_CDB_LENGTH 16u
/* Sense bytes the driver returns after a CHECK CONDITION. */
#define HX_SCSI_SENSE_LENGTH 256u
/* Largest data-out or response length of one passthrough (the driver's data
 * area). Longer requests are refused with HX_STATUS_INVALID_PARAMETER. */
#define HX_SCSI_MAX_DATA_LENGTH 0x100000u

#pragma pack(push, 1)
/* The logical unit, numbered as the driver numbers it: Bus 0, Target = the
 * target entry's ID, LUN = the LUN number. */
typedef struct HX_SCSI_ADDRESS {
    HX_UINT16 Bus;
    HX_UINT16 Target;
    HX_UINT16 LUN;
} HX_SCSI_ADDRESS;

/* The result of HXSendReadMBCapacity. */
typedef struct HX_READ_CAPACITY_MB {
    uint64_t LastLBA;      /* last logical block address */
    uint64_t BlockLength; /* bytes per logical block */
    HX_UINT32 CapacityMB;  /* units of 2^20 bytes, rounded down; 0xFFFFFFFF when it does not fit */
} HX_READ_CAPACITY_MB;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(HX_SCSI_ADDRESS) == 6, "HX_SCSI_ADDRESS is 6 bytes");
static_assert(offsetof(HX_SCSI_ADDRESS, Target) == 2, "HX_SCSI_ADDRESS.Target at 2");
static_assert(offsetof(HX_SCSI_ADDRESS, LUN) == 4, "HX_SCSI_ADDRESS.LUN at 4");
static_assert(sizeof(HX_READ_CAPACITY_MB) == 20, "HX_READ_CAPACITY_MB is 20 bytes");
static_assert(offsetof(HX_READ_CAPACITY_MB, BlockLength) == 8, "HX_READ_CAPACITY_MB.BlockLength at 8");
static_assert(offsetof(HX_READ_CAPACITY_MB, CapacityMB) == 16, "HX_READ_CAPACITY_MB.CapacityMB at 16");
#endif

HXM_EXTERN_C_BEGIN

/* Sends any command block of 1 to 16 bytes. On success responseLength bytes
 * of data-in reach response (what the target did not fill is zero); after a
 * CHECK CONDITION (HX_STATUS_SCSI_CHECK_CONDITION) only up to 256 sense bytes
 * reach sense. dataOut may be null with dataOutLength 0. */
HXM_API HX_UINT32 HXM_CALL HXSendScsiPassThruiSCSI(HX_UINT32 handle, const HX_SCSI_ADDRESS* address,
                                                   const HX_UINT8* cdb, HX_UINT32 cdbLength,
                                                   const HX_UINT8* dataOut, HX_UINT32 dataOutLength,
                                                   HX_UINT8* response, HX_UINT32 responseLength,
                                                   HX_UINT8* sense, HX_UINT32 senseLength);
/* INQUIRY, standard data, allocation length min(responseLength, 36). */
HXM_API HX_UINT32 HXM_CALL HXSendScsiInquiryCmdiSCSI(HX_UINT32 handle, const HX_SCSI_ADDRESS* address,
                                                     HX_UINT8* response, HX_UINT32 responseLength,
                                                     HX_UINT8* sense, HX_UINT32 senseLength);
/* REPORT LUNS. When the target refuses it (ILLEGAL REQUEST or a driver
 * failure), LUNs 0 to 149 are probed with INQUIRY and the list is built:
 * HX_STATUS_DATA_BUILT_BY_API, or HX_STATUS_BUFFER_TOO_SMALL when some did
 * not fit. */
HXM_API HX_UINT32 HXM_CALL HXSendScsiReportLunsCmdiSCSI(HX_UINT32 handle, const HX_SCSI_ADDRESS* address,
                                                        HX_UINT8* response, HX_UINT32 responseLength,
                                                        HX_UINT8* sense, HX_UINT32 senseLength);
/* READ CAPACITY(10). */
HXM_API HX_UINT32 HXM_CALL HXSendScsiReadCapacityCmdiSCSI(HX_UINT32 handle, const HX_SCSI_ADDRESS* address,
                                                          HX_UINT8* response, HX_UINT32 responseLength,
                                                          HX_UINT8* sense, HX_UINT32 senseLength);
/* READ CAPACITY(10), then READ CAPACITY(16) for large LUNs, with the size in
 * mebibytes. */
HXM_API HX_UINT32 HXM_CALL HXSendReadMBCapacity(HX_UINT32 handle, const HX_SCSI_ADDRESS* address,
                                                HX_READ_CAPACITY_MB* result);

HXM_EXTERN_C_END

#endif /* HXM_SCSI_H */
