/* CHAP tables: the adapter's CHAP credentials (a name and a secret per
 * entry), read and written as a whole table, in chunks that may stop early
 * (the Mod forms) and entry by entry. Adapters of the first series hold 128
 * entries per port, later ones 512 (HXGetMaxDDBsCHAP tells which). */
#ifndef HXM_CHAP_H
#define HXM_CHAP_H

#include <stddef.h>

#include "hxm/hxm_types.h"

#define HX_CHAP_SECRET_SIZE 100u /* longest secret */
#define HX_CHAP_NAME_SIZE 256u   /* name field; NUL-terminated when shorter */

#pragma pack(push, 1)
/* One CHAP entry as the API sees it (360 bytes). The secret is any bytes
 * (not terminated); SecretLength says how many of them count. */
typedef struct CHAP_ENTRY {
    HX_UINT8 Reserved[2];                   /* 0x000, carried unchanged */
    HX_UINT8 Flags;                         /* 0x002 */
    HX_UINT8 SecretLength;                  /* 0x003, at most 100 */
    HX_UINT8 Secret[HX_CHAP_SECRET_SIZE];   /* 0x004 */
    HX_UINT8 Name[HX_CHAP_NAME_SIZE];       /* 0x068 */
} CHAP_ENTRY;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(CHAP_ENTRY) == 360, "CHAP_ENTRY is 360 bytes");
static_assert(offsetof(CHAP_ENTRY, Flags) == 0x002, "CHAP_ENTRY.Flags at 0x002");
static_assert(offsetof(CHAP_ENTRY, SecretLength) == 0x003, "CHAP_ENTRY.SecretLength at 0x003");
static_assert(offsetof(CHAP_ENTRY, Secret) == 0x004, "CHAP_ENTRY.Secret at 0x004");
static_assert(offsetof(CHAP_ENTRY, Name) == 0x068, "CHAP_ENTRY.Name at 0x068");
#endif

HXM_EXTERN_C_BEGIN

/* The entries in use, in table order; *count: capacity of entries on entry,
 * entries returned on return. */
HXM_API HX_UINT32 HXM_CALL HXGetCHAPTable(HX_UINT32 handle, CHAP_ENTRY* entries, HX_UINT32* count);
/* One record per table position up to *count positions (0: the whole table),
 * all-zero records for positions not in use; reading may stop early once the
 * entries in use are found. *count: records returned. */
HXM_API HX_UINT32 HXM_CALL HXGetCHAPTableMod(HX_UINT32 handle, CHAP_ENTRY* entries, HX_UINT32* count);
/* The entry at a table position, in use or not. */
HXM_API HX_UINT32 HXM_CALL HXGetCHAPTableEntry(HX_UINT32 handle, CHAP_ENTRY* entry, HX_UINT32 index);
/* The number of entries in use. */
HXM_API HX_UINT32 HXM_CALL HXGetCHAPEntryNum(HX_UINT32 handle, HX_UINT32* count);
/* Rewrite the whole table: entries 0 .. *count - 1 at positions 0 .. *count - 1,
 * every later position removed. An entry without a name is stored unused,
 * except at position 0 when its first secret byte is not zero (not so for
 * HXSetCHAPTableMod). */
HXM_API HX_UINT32 HXM_CALL HXSetCHAPTable(HX_UINT32 handle, CHAP_ENTRY* entries, HX_UINT32* count);
HXM_API HX_UINT32 HXM_CALL HXSetCHAPTableMod(HX_UINT32 handle, CHAP_ENTRY* entries, HX_UINT32* count);
/* Write one table position. */
HXM_API HX_UINT32 HXM_CALL HXSetCHAPTableEntry(HX_UINT32 handle, CHAP_ENTRY* entry, HX_UINT32 index);

HXM_EXTERN_C_END

#endif /* HXM_CHAP_H */
