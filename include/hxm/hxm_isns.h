/* iSNS discovery: the adapter's iSNS server configuration and the targets the
 * firmware learned from the server. */
#ifndef HXM_ISNS_H
#define HXM_ISNS_H

#include "hxm/hxm_types.h"
#include "hxm/hxm_config.h"

#define HX_ISNS_DEFAULT_PORT 3205u
#define HX_ISNS_MAX_PORTALS 4u
#define HX_ISNS_NAME_SIZE 225u /* 224 characters and the terminator */

#pragma pack(push, 1)
/* The iSNS server configuration (288 bytes). */
typedef struct ISNS_DISCOVERY_CONFIG {
    HX_UINT8 Control0;           /*   0: carried both ways */
    HX_UINT8 Control1;           /*   1: carried both ways */
    HX_UINT8 Byte2;              /*   2: read only */
    HX_UINT8 Byte3;              /*   3: read only */
    char Name[225];              /*   4: at most 224 characters */
    HX_UINT8 Reserved229[31];
    ISCSIIPADDR ServerAddress;   /* 260 */
    HX_UINT16 ServerPort;        /* 280: 0 selects 3205 */
    HX_UINT8 Selector;           /* 282: sent with both requests */
    HX_UINT8 Byte283;            /* 283: read only */
    HX_UINT8 Reserved284[4];
} ISNS_DISCOVERY_CONFIG;

/* One portal of a discovered target (28 bytes). */
typedef struct ISNS_PORTAL {
    ISCSIIPADDR Address;
    HX_UINT16 Port;
    HX_UINT16 Reserved;
    HX_UINT32 PortalGroup;       /* portal group tag | 0x10000 when the server gave one */
} ISNS_PORTAL;

/* One discovered target (408 bytes). */
typedef struct ISNS_TARGET {
    HX_UINT32 PortalCount;       /*   0: at most 4 */
    ISNS_PORTAL Portals[4];      /*   4 */
    HX_UINT32 Index;             /* 116 */
    char Name[256];              /* 120 */
    char Alias[32];              /* 376 */
} ISNS_TARGET;
#pragma pack(pop)

HXM_EXTERN_C_BEGIN

/* The server configuration; config->Selector is an input. */
HXM_API HX_UINT32 HXM_CALL HXGet_iSNSDiscoveryConfig(HX_UINT32 handle, ISNS_DISCOVERY_CONFIG* config);
/* Sets the server; refused when the port has no valid address of the
 * server's family or an IPv4 server is not usable on the port's subnet. */
HXM_API HX_UINT32 HXM_CALL HXSet_iSNSDiscoveryConfig(HX_UINT32 handle, ISNS_DISCOVERY_CONFIG config);
/* The discovered targets: one record per target with all its portals. */
HXM_API HX_UINT32 HXM_CALL HXGetAlliSNSDiscoveredTargets(HX_UINT32 handle, HX_UINT32* count, ISNS_TARGET* targets,
                                                         HX_UINT32 arraySize);
/* The same, one record per portal; *count counts every portal, also those
 * that did not fit (HX_STATUS_BUFFER_TOO_SMALL). arraySize is in bytes. */
HXM_API HX_UINT32 HXM_CALL HXGetAlliSNSDiscoveredTargets_V2(HX_UINT32 handle, HX_UINT32* count,
                                                            ISNS_TARGET* targets, HX_UINT32 arraySize);

HXM_EXTERN_C_END

#endif /* HXM_ISNS_H */
