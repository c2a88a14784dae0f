/* Target database: the adapter's target entries (DDB entries) in RAM and in
 * flash, the target ID map, and session logout. */
#ifndef HXM_TARGETS_H
#define HXM_TARGETS_H

#include <stddef.h>

#include "hxm/hxm_types.h"
#include "hxm/hxm_config.h"

/* DDB_ENTRY.Options bits. */
#define DDB_DISABLED 0x0008u
#define DDB_DISCOVERY_SESSION 0x0040u
#define DDB_IPV6 0x0100u

/* DDB_ENTRY.Ddb008 bits. */
#define DDB_CHAP_BIDI 0x0010u
#define DDB_CHAP_ENABLE 0x0080u

/* FlashDDBIndex values that name no flash copy of a RAM entry. */
#define DDB_FLASH_INDEX_NONE_FFFF 0xFFFFu
#define DDB_FLASH_INDEX_NONE_FFFE 0xFFFEu
#define DDB_FLASH_INDEX_NONE_FFEE 0xFFEEu
#define DDB_FLASH_INDEX_NONE_FFFD 0xFFFDu
#define DDB_FLASH_INDEX_NONE_DDDB 0xDDDBu

/* TARGET_ID_LIST map bits. */
#define TARGET_MAP_FLASH 0x01u /* a valid flash entry */
#define TARGET_MAP_RAM 0x04u   /* an active RAM entry */

/* LOGOUT_REQ.LogoutOption that selects the forced mailbox logout. */
#define HX_LOGOUT_OPTION_FORCED 0x8000u

#pragma pack(push, 1)
/* One target entry as the API sees it (526 bytes). Fields named Ddb plus a
 * number hold the firmware entry's field at that offset; their meaning is the
 * firmware's. Where a field has an IPv4 and an IPv6 place, the IPv6 place is
 * used on IPv6-capable adapters when DDB_IPV6 is set in Options. */
typedef struct DDB_ENTRY {
    HX_UINT16 Options;            /* 0x000 */
    HX_UINT16 Ddb004;             /* 0x002 */
    HX_UINT16 Ddb026;             /* 0x004 */
    HX_UINT8 Ddb020[6];           /* 0x006, the firmware's bytes in reverse order */
    HX_UINT8 Reserved00C[63];     /* 0x00C, not carried */
    HX_UINT8 SetDDBRAMOnlyFlag;   /* 0x04B, non-zero keeps every save out of flash */
    PARAM_SET ParamSet;           /* 0x04C, see the DDB_PS_ offsets below */
    HX_UINT8 Ddb086;              /* 0x095 (IPv4 place) */
    HX_UINT8 Reserved096;         /* 0x096 */
    HX_UINT8 Ddb086V6;            /* 0x097 (IPv6 place) */
    HX_UINT8 Reserved098[2];      /* 0x098 */
    HX_UINT8 Ddb087[3];           /* 0x09A */
    HX_UINT8 Reserved09D;         /* 0x09D */
    ISCSIIPADDR TargetAddr;       /* 0x09E */
    HX_UINT8 TargetName[256];     /* 0x0B2, at most 224 characters */
    HX_UINT8 Ddb040[32];          /* 0x1B2 */
    HX_UINT8 Reserved1D2[12];     /* 0x1D2 */
    HX_UINT32 TID;                /* 0x1DE, the entry index, set by every read */
    HX_UINT32 State;              /* 0x1E2, non-zero: an active RAM entry */
    HX_UINT32 Ddb02E;             /* 0x1E6, read only */
    HX_UINT32 NextValidTID;       /* 0x1EA, the next valid RAM entry */
    HX_UINT16 FlashDDBIndex;      /* 0x1EE */
    HX_UINT16 CHAPIndex;          /* 0x1F0 */
    HX_UINT16 Ddb014;             /* 0x1F2 */
    HX_UINT16 Ddb1C4;             /* 0x1F4 */
    HX_UINT16 Ddb080;             /* 0x1F6 */
    HX_UINT16 Ddb084;             /* 0x1F8 */
    ISCSIIPADDR Ddb1A0;           /* 0x1FA, the IPv6 address */
} DDB_ENTRY;

/* The map of HXGetTargetIDList: NumEntries map bytes from TargetMap on, one
 * per target ID. A caller may allocate more than 512 map bytes. */
typedef struct TARGET_ID_LIST {
    HX_UINT32 NumEntries;        /* 0x00, number of map bytes */
    HX_UINT8 Reserved[48];       /* 0x04, not touched */
    HX_UINT8 TargetMap[512];     /* 0x34 */
} TARGET_ID_LIST;

/* A session logout request. */
typedef struct LOGOUT_REQ {
    HX_UINT16 TID;          /* 0, the entry to log out */
    HX_UINT16 ConnectionId; /* 2, passed to the firmware */
    HX_UINT16 LogoutOption; /* 4, HX_LOGOUT_OPTION_FORCED or a watched logout */
    HX_UINT16 Reserved;     /* 6 */
    HX_INT8 RetryCount;     /* 8, watched logout: < 0 no watching, 0 ten passes, > 0 that many */
    HX_UINT8 Reserved2;     /* 9 */
} LOGOUT_REQ;
#pragma pack(pop)

/* Offsets of the PARAM_SET members that a target entry carries, from the
 * start of DDB_ENTRY. */
#define DDB_PS_DDB002 0x04Eu
#define DDB_PS_DDB1C6 0x050u
#define DDB_PS_DDB1C7 0x051u
#define DDB_PS_DDB1C6_V6 0x052u
#define DDB_PS_DDB1C7_V6 0x053u
#define DDB_PS_DDB006 0x055u
#define DDB_PS_DDB007 0x056u
#define DDB_PS_DDB008 0x057u
#define DDB_PS_DDB00A 0x059u
#define DDB_PS_DDB00A_V6 0x05Bu
#define DDB_PS_DDB00C 0x05Du
#define DDB_PS_DDB00C_V6 0x05Fu
#define DDB_PS_DDB00E 0x061u
#define DDB_PS_DDB016 0x063u /* five u16: Ddb016 .. Ddb01E */
#define DDB_PS_TARGET_PORT 0x06Du
#define DDB_PS_TARGET_PORT_V6 0x06Fu
#define DDB_PS_DDB02A 0x071u
#define DDB_PS_DDB02C 0x073u
#define DDB_PS_DDB060 0x075u /* 32 bytes */

#ifdef __cplusplus
static_assert(sizeof(DDB_ENTRY) == 526, "DDB_ENTRY is 526 bytes");
static_assert(offsetof(DDB_ENTRY, Ddb004) == 0x002, "DDB_ENTRY.Ddb004");
static_assert(offsetof(DDB_ENTRY, Ddb026) == 0x004, "DDB_ENTRY.Ddb026");
static_assert(offsetof(DDB_ENTRY, Ddb020) == 0x006, "DDB_ENTRY.Ddb020");
static_assert(offsetof(DDB_ENTRY, SetDDBRAMOnlyFlag) == 0x04B, "DDB_ENTRY.SetDDBRAMOnlyFlag");
static_assert(offsetof(DDB_ENTRY, ParamSet) == 0x04C, "DDB_ENTRY.ParamSet");
static_assert(offsetof(DDB_ENTRY, Ddb086) == 0x095, "DDB_ENTRY.Ddb086");
static_assert(offsetof(DDB_ENTRY, Ddb086V6) == 0x097, "DDB_ENTRY.Ddb086V6");
static_assert(offsetof(DDB_ENTRY, Ddb087) == 0x09A, "DDB_ENTRY.Ddb087");
static_assert(offsetof(DDB_ENTRY, TargetAddr) == 0x09E, "DDB_ENTRY.TargetAddr");
static_assert(offsetof(DDB_ENTRY, TargetName) == 0x0B2, "DDB_ENTRY.TargetName");
static_assert(offsetof(DDB_ENTRY, Ddb040) == 0x1B2, "DDB_ENTRY.Ddb040");
static_assert(offsetof(DDB_ENTRY, TID) == 0x1DE, "DDB_ENTRY.TID");
static_assert(offsetof(DDB_ENTRY, State) == 0x1E2, "DDB_ENTRY.State");
static_assert(offsetof(DDB_ENTRY, Ddb02E) == 0x1E6, "DDB_ENTRY.Ddb02E");
static_assert(offsetof(DDB_ENTRY, NextValidTID) == 0x1EA, "DDB_ENTRY.NextValidTID");
static_assert(offsetof(DDB_ENTRY, FlashDDBIndex) == 0x1EE, "DDB_ENTRY.FlashDDBIndex");
static_assert(offsetof(DDB_ENTRY, CHAPIndex) == 0x1F0, "DDB_ENTRY.CHAPIndex");
static_assert(offsetof(DDB_ENTRY, Ddb014) == 0x1F2, "DDB_ENTRY.Ddb014");
static_assert(offsetof(DDB_ENTRY, Ddb1C4) == 0x1F4, "DDB_ENTRY.Ddb1C4");
static_assert(offsetof(DDB_ENTRY, Ddb080) == 0x1F6, "DDB_ENTRY.Ddb080");
static_assert(offsetof(DDB_ENTRY, Ddb084) == 0x1F8, "DDB_ENTRY.Ddb084");
static_assert(offsetof(DDB_ENTRY, Ddb1A0) == 0x1FA, "DDB_ENTRY.Ddb1A0");
static_assert(sizeof(TARGET_ID_LIST) == 0x34 + 512, "TARGET_ID_LIST is 564 bytes");
static_assert(offsetof(TARGET_ID_LIST, TargetMap) == 0x34, "TARGET_ID_LIST.TargetMap at 0x34");
static_assert(sizeof(LOGOUT_REQ) == 10, "LOGOUT_REQ is 10 bytes");
static_assert(offsetof(LOGOUT_REQ, LogoutOption) == 4, "LOGOUT_REQ.LogoutOption at 4");
static_assert(offsetof(LOGOUT_REQ, RetryCount) == 8, "LOGOUT_REQ.RetryCount at 8");
#endif

HXM_EXTERN_C_BEGIN

/* The RAM entry of a target ID. */
HXM_API HX_UINT32 HXM_CALL HXGetDDBEntry(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 tid);
/* The number of valid RAM entries that the firmware reports. */
HXM_API HX_UINT32 HXM_CALL HXGetDDBEntryNum(HX_UINT32 handle, HX_UINT32* count);
/* Saves an entry into RAM (when State is non-zero, after a logout when the
 * entry is disabled) and into flash. The status tells which part failed. */
HXM_API HX_UINT32 HXM_CALL HXSetDDBEntry(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 tid);
/* Saves an entry into flash only. */
HXM_API HX_UINT32 HXM_CALL HXSetDDBEntryFlashOnly(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 tid);
/* Reserves a target ID by saving the entry disabled (later series only; an
 * entry with a target name, State 0 or already disabled is left alone). */
HXM_API HX_UINT32 HXM_CALL HXSetRsvTIDDDBEntry(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 tid);
/* The firmware's default entry, IPv4 or (ipv6 non-zero) IPv6. */
HXM_API HX_UINT32 HXM_CALL HXGetDefaultDDBEntry(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 ipv6);
/* The RAM entry overlaid with its flash copy: the entry as it will be after
 * the next firmware start. */
HXM_API HX_UINT32 HXM_CALL HXGetInitialDDBEntry(HX_UINT32 handle, DDB_ENTRY* entry, HX_UINT32 tid,
                                                HX_UINT32 unused);
/* The same, computed from lists read before with HXGetRamDDBs and
 * HXGetFlashDDBs. *tid moves on to the next active entry when the one asked
 * for is inactive. Takes no lock. */
HXM_API HX_UINT32 HXM_CALL HXGetInitialDDBEntryV2(HX_UINT32 handle, DDB_ENTRY* ramEntry, DDB_ENTRY* initialEntry,
                                                  HX_UINT32* tid, HX_UINT32 ramCount, HX_UINT32 flashCount,
                                                  DDB_ENTRY* ramList, DDB_ENTRY* flashList);
/* The map of active RAM and valid flash target IDs (later series only). */
HXM_API HX_UINT32 HXM_CALL HXGetTargetIDList(HX_UINT32 handle, TARGET_ID_LIST* list);
/* The active RAM entries. *count is the number found (it may exceed what
 * bufferSize holds); pass it in as 0. */
HXM_API HX_UINT32 HXM_CALL HXGetRamDDBs(HX_UINT32 handle, HX_UINT32* count, HX_UINT32 bufferSize,
                                        DDB_ENTRY* buffer);
/* The valid flash entries (later series only), as HXGetRamDDBs. */
HXM_API HX_UINT32 HXM_CALL HXGetFlashDDBs(HX_UINT32 handle, HX_UINT32* count, HX_UINT32 bufferSize,
                                          DDB_ENTRY* buffer);

/* Logs the session of a target out. */
HXM_API HX_UINT32 HXM_CALL HXSendiSCSILogout(HX_UINT32 handle, LOGOUT_REQ* request);

HXM_EXTERN_C_END

#endif /* HXM_TARGETS_H */
