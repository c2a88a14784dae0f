/* Send Targets discovery: the targets behind an iSCSI portal, found through
 * a temporary discovery session of the adapter. */
#ifndef HXM_SENDTARGETS_H
#define HXM_SENDTARGETS_H

#include <stddef.h>

#include "hxm/hxm_types.h"
#include "hxm/hxm_config.h"

#pragma pack(push, 1)
/* One discovered target (300 bytes). */
typedef struct DISCOVERED_TARGET {
    HX_UINT8 TargetName[256];   /* 0, NUL-terminated */
    HX_UINT16 TPGID;            /* 256, target portal group tag */
    ISCSIIPADDR TargetAddr;     /* 258 */
    HX_UINT16 TCPPort;          /* 278 */
    HX_UINT16 CHAPIndex;        /* 280, CHAP table entry to use with the target */
    HX_UINT32 BidiCHAP;         /* 282, bidirectional CHAP */
    HX_UINT32 Flags;            /* 286, not set by discovery */
    HX_UINT8 InitialSession[6]; /* 290, not set by discovery */
    HX_UINT8 Reserved[4];       /* 296 */
} DISCOVERED_TARGET;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DISCOVERED_TARGET) == 300, "DISCOVERED_TARGET is 300 bytes");
static_assert(offsetof(DISCOVERED_TARGET, TPGID) == 256, "DISCOVERED_TARGET.TPGID at 256");
static_assert(offsetof(DISCOVERED_TARGET, TargetAddr) == 258, "DISCOVERED_TARGET.TargetAddr at 258");
static_assert(offsetof(DISCOVERED_TARGET, TCPPort) == 278, "DISCOVERED_TARGET.TCPPort at 278");
static_assert(offsetof(DISCOVERED_TARGET, CHAPIndex) == 280, "DISCOVERED_TARGET.CHAPIndex at 280");
static_assert(offsetof(DISCOVERED_TARGET, BidiCHAP) == 282, "DISCOVERED_TARGET.BidiCHAP at 282");
static_assert(offsetof(DISCOVERED_TARGET, Flags) == 286, "DISCOVERED_TARGET.Flags at 286");
static_assert(offsetof(DISCOVERED_TARGET, InitialSession) == 290, "DISCOVERED_TARGET.InitialSession at 290");
#endif

HXM_EXTERN_C_BEGIN

/* Discovers the targets of the portal addr0..addr3 (the 16 address bytes in
 * memory order; IPv4 in addr0) of addressType 0 (IPv4) or 1 (IPv6), logged
 * in at the TargetPort of the firmware's default entry. *count gives the
 * array's capacity in records and returns the number found;
 * HX_STATUS_BUFFER_TOO_SMALL when more were found than it holds. With a null
 * array only probes whether the firmware supports the discovery. */
HXM_API HX_UINT32 HXM_CALL HXSetSendTarget(HX_UINT32 handle, HX_UINT32 addr0, HX_UINT32 addr1, HX_UINT32 addr2,
                                           HX_UINT32 addr3, HX_UINT32 addressType, HX_UINT16 chapIndex,
                                           HX_UINT32 bidiChap, DISCOVERED_TARGET* targets, HX_UINT32* count);

HXM_EXTERN_C_END

#endif /* HXM_SENDTARGETS_H */
