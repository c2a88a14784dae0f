/* Model detection, chip property and device limits. */
#ifndef HXM_MODEL_H
#define HXM_MODEL_H

#include <stddef.h>

#include "hxm/hxm_types.h"

#pragma pack(push, 1)
/* What the adapter says it is. HXGetHbaDeviceChipPropertyiSCSI does not clear
 * the record first: fields it does not write keep the caller's bytes. */
typedef struct HX_CHIP_PROPERTY {
    HX_UINT16 VendorID;    /* 0 */
    HX_UINT16 DeviceID;    /* 2 */
    HX_UINT16 SubVendorID; /* 4 */
    HX_UINT16 SubSystemID; /* 6 */
    char BoardType[64];    /* 8: board type name, e.g. "VNE6B42", or "N/A" */
    char OEMModel[64];     /* 72: OEM model name; the board type name when none is found */
    HX_UINT16 ChipVersion; /* 136 */
    HX_UINT16 BoardID;     /* 138 */
    char ChipType[6];      /* 140: chip type text, at most 4 characters */
    HX_UINT8 Reserved1;    /* 146: set to 0 */
    HX_UINT8 Reserved2[35]; /* 147: not written */
} HX_CHIP_PROPERTY;

/* The per-port limits of an adapter, from its adapter table entry. */
typedef struct HX_DEVICE_LIMITS {
    HX_UINT32 MaxFlashDDBsPerPort;
    HX_UINT32 MaxRAMDDBsPerPort;
    HX_UINT32 MaxCHAPPerPort;
    HX_UINT32 NumPhysPorts;
    HX_UINT32 NumIscsiPciFunctions;
} HX_DEVICE_LIMITS;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(HX_CHIP_PROPERTY) == 182, "HX_CHIP_PROPERTY is 182 bytes");
static_assert(offsetof(HX_CHIP_PROPERTY, BoardType) == 8, "HX_CHIP_PROPERTY.BoardType at 8");
static_assert(offsetof(HX_CHIP_PROPERTY, OEMModel) == 72, "HX_CHIP_PROPERTY.OEMModel at 72");
static_assert(offsetof(HX_CHIP_PROPERTY, ChipVersion) == 136, "HX_CHIP_PROPERTY.ChipVersion at 136");
static_assert(offsetof(HX_CHIP_PROPERTY, BoardID) == 138, "HX_CHIP_PROPERTY.BoardID at 138");
static_assert(offsetof(HX_CHIP_PROPERTY, ChipType) == 140, "HX_CHIP_PROPERTY.ChipType at 140");
static_assert(offsetof(HX_CHIP_PROPERTY, Reserved1) == 146, "HX_CHIP_PROPERTY byte 146");
static_assert(sizeof(HX_DEVICE_LIMITS) == 20, "HX_DEVICE_LIMITS is 20 bytes");
static_assert(offsetof(HX_DEVICE_LIMITS, NumPhysPorts) == 12, "HX_DEVICE_LIMITS.NumPhysPorts at 12");
#endif

HXM_EXTERN_C_BEGIN

/* The model code of an opened adapter (0x6110, 0x6122, 0x6132, 0x6B42, 0x6C42,
 * 0x6D42). HX_STATUS_INVALID_HANDLE when the entry was never opened. No lock. */
HXM_API HX_UINT32 HXM_CALL HXGetHBAModel(HX_UINT32 handle, HX_UINT32* model);

/* The limits held by the adapter table entry (all ones for an entry never
 * opened). No lock; the adapter is not asked. */
HXM_API HX_UINT32 HXM_CALL HXGetiDeviceLimits(HX_UINT32 handle, HX_DEVICE_LIMITS* limits);

/* The same limits one by one; each pointer may be null. reserved receives 0. */
HXM_API HX_UINT32 HXM_CALL HXGetMaxDDBsCHAP(HX_UINT32 handle, HX_UINT32* memoryEntries, HX_UINT32* flashEntries,
                                            HX_UINT32* chapEntries, HX_UINT32* reserved);

/* Asks the adapter for its PCI identity, board type, OEM model, chip revision
 * and chip type, and refreshes the adapter table entry with them. */
HXM_API HX_UINT32 HXM_CALL HXGetHbaDeviceChipPropertyiSCSI(HX_UINT32 handle, HX_CHIP_PROPERTY* property);

/* The adapter's chip type word: four characters of text in memory order, not
 * terminated. */
HXM_API HX_UINT32 HXM_CALL HXGetChipType(HX_UINT32 handle, HX_UINT32* chipType);

HXM_EXTERN_C_END

#endif /* HXM_MODEL_H */
