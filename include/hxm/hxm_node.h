/* Node, target and firmware state queries: the port's iSCSI node, the portal
 * and node of a target the adapter knows, the firmware state words, the time
 * the firmware started and the port's MAC addresses. Fields named by a
 * number hold the driver record's field at that offset, copied unchanged;
 * their meaning is the driver's. */
#ifndef HXM_NODE_H
#define HXM_NODE_H

#include <stddef.h>

#include "hxm/hxm_types.h"
#include "hxm/hxm_props.h"

#pragma pack(push, 1)
/* The port's iSCSI node (cleared by the query). */
typedef struct HX_NODE_PROPERTY {
    char iSCSIName[128];         /* 0: driver offset 0 */
    HX_UINT16 Node128;           /* 128: driver offset 128 */
    HX_UINT16 PortNumber;        /* 130: the physical port of this function */
    HX_UINT16 PortCount;         /* 132: physical ports of the board */
    HX_UINT16 PCIFunction;       /* 134 */
    HX_UINT16 PCIFunctionCount;  /* 136: iSCSI PCI functions of the board */
    HX_UINT8 Reserved138[6];     /* 138 */
    HX_UINT32 Node130;           /* 144: driver offset 130 */
    HX_UINT32 Node134;           /* 148: driver offset 134 */
    HX_UINT32 Node138;           /* 152: driver offset 138 */
    HX_UINT32 Node142;           /* 156: driver offset 142 */
    HX_UINT16 Node146;           /* 160: driver offset 146 */
    HX_UINT8 Reserved162[2];     /* 162 */
    HX_UINT8 Node150[256];       /* 164: driver offset 150 */
    HX_UINT8 Node406[32];        /* 420: driver offset 406 */
    HX_UINT16 Node438;           /* 452: driver offset 438 */
    HX_UINT8 Reserved454[82];    /* 454 */
} HX_NODE_PROPERTY;

/* The portal of a target entry (not cleared). */
typedef struct HX_DISC_PORTAL_PROPERTY {
    HX_UINT8 IPAddress[16];     /* 0: the target entry's address bytes */
    HX_UINT16 AddressType;      /* 16: driver offset 16 */
    HX_UINT16 Reserved18;       /* 18: not written */
    HX_UINT16 ValidEntryCount;  /* 20: valid target entries the entry read reports */
    HX_UINT8 Portal22[128];     /* 22: driver offset 22 */
    HX_UINT16 Portal150;        /* 150: driver offset 150 */
} HX_DISC_PORTAL_PROPERTY;

/* The node of a target entry (not cleared). Bytes 6 to 325 are bytes 0x9E to
 * 0x1DD of the target's DDB_ENTRY. */
typedef struct HX_DISC_NODE_PROPERTY {
    HX_UINT16 Node0;            /* 0: driver offset 0 */
    HX_UINT16 Node2;            /* 2: driver offset 2 */
    HX_UINT16 Node4;            /* 4: driver offset 4 */
    ISCSIIPADDR TargetAddr;     /* 6: DDB_ENTRY.TargetAddr */
    HX_UINT8 TargetName[256];   /* 26: DDB_ENTRY.TargetName */
    HX_UINT8 Ddb040[32];        /* 282: DDB_ENTRY.Ddb040 */
    HX_UINT8 Reserved314[12];   /* 314: DDB_ENTRY bytes 0x1D2 to 0x1DD */
    HX_UINT16 Node326;          /* 326: driver offset 326, 0xFFFF when not logged in */
    HX_UINT16 Node328;          /* 328: driver offset 328, 0xFFFF when not logged in */
    HX_UINT16 Node330;          /* 330: driver offset 330, 0xFFFF when not logged in */
} HX_DISC_NODE_PROPERTY;

/* The firmware state words (cleared by the query). */
typedef struct HX_FW_STATE_PROPS {
    HX_UINT16 fwState;       /* 0 */
    HX_UINT16 dhcpState;     /* 2 */
    HX_UINT16 linkStatus;    /* 4 */
    HX_UINT16 flwDupLSpeed;  /* 6 */
    HX_UINT8 Reserved[12];   /* 8: 0 */
} HX_FW_STATE_PROPS;

/* When the firmware started. */
typedef struct HX_FW_BOOT_TIME {
    HX_UINT32 Seconds;       /* 0: seconds since 1970-01-01 00:00 UTC */
    HX_UINT16 Milliseconds;  /* 4 */
} HX_FW_BOOT_TIME;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(HX_NODE_PROPERTY) == 536, "HX_NODE_PROPERTY is 536 bytes");
static_assert(offsetof(HX_NODE_PROPERTY, Node128) == 128, "HX_NODE_PROPERTY.Node128 at 128");
static_assert(offsetof(HX_NODE_PROPERTY, PortNumber) == 130, "HX_NODE_PROPERTY.PortNumber at 130");
static_assert(offsetof(HX_NODE_PROPERTY, PortCount) == 132, "HX_NODE_PROPERTY.PortCount at 132");
static_assert(offsetof(HX_NODE_PROPERTY, PCIFunction) == 134, "HX_NODE_PROPERTY.PCIFunction at 134");
static_assert(offsetof(HX_NODE_PROPERTY, PCIFunctionCount) == 136, "HX_NODE_PROPERTY.PCIFunctionCount at 136");
static_assert(offsetof(HX_NODE_PROPERTY, Node130) == 144, "HX_NODE_PROPERTY.Node130 at 144");
static_assert(offsetof(HX_NODE_PROPERTY, Node134) == 148, "HX_NODE_PROPERTY.Node134 at 148");
static_assert(offsetof(HX_NODE_PROPERTY, Node138) == 152, "HX_NODE_PROPERTY.Node138 at 152");
static_assert(offsetof(HX_NODE_PROPERTY, Node142) == 156, "HX_NODE_PROPERTY.Node142 at 156");
static_assert(offsetof(HX_NODE_PROPERTY, Node146) == 160, "HX_NODE_PROPERTY.Node146 at 160");
static_assert(offsetof(HX_NODE_PROPERTY, Node150) == 164, "HX_NODE_PROPERTY.Node150 at 164");
static_assert(offsetof(HX_NODE_PROPERTY, Node406) == 420, "HX_NODE_PROPERTY.Node406 at 420");
static_assert(offsetof(HX_NODE_PROPERTY, Node438) == 452, "HX_NODE_PROPERTY.Node438 at 452");
static_assert(sizeof(HX_DISC_PORTAL_PROPERTY) == 152, "HX_DISC_PORTAL_PROPERTY is 152 bytes");
static_assert(offsetof(HX_DISC_PORTAL_PROPERTY, AddressType) == 16, "HX_DISC_PORTAL_PROPERTY.AddressType at 16");
static_assert(offsetof(HX_DISC_PORTAL_PROPERTY, ValidEntryCount) == 20, "HX_DISC_PORTAL_PROPERTY count at 20");
static_assert(offsetof(HX_DISC_PORTAL_PROPERTY, Portal22) == 22, "HX_DISC_PORTAL_PROPERTY.Portal22 at 22");
static_assert(offsetof(HX_DISC_PORTAL_PROPERTY, Portal150) == 150, "HX_DISC_PORTAL_PROPERTY.Portal150 at 150");
static_assert(sizeof(HX_DISC_NODE_PROPERTY) == 332, "HX_DISC_NODE_PROPERTY is 332 bytes");
static_assert(offsetof(HX_DISC_NODE_PROPERTY, TargetAddr) == 6, "HX_DISC_NODE_PROPERTY.TargetAddr at 6");
static_assert(offsetof(HX_DISC_NODE_PROPERTY, TargetName) == 26, "HX_DISC_NODE_PROPERTY.TargetName at 26");
static_assert(offsetof(HX_DISC_NODE_PROPERTY, Ddb040) == 282, "HX_DISC_NODE_PROPERTY.Ddb040 at 282");
static_assert(offsetof(HX_DISC_NODE_PROPERTY, Node326) == 326, "HX_DISC_NODE_PROPERTY.Node326 at 326");
static_assert(offsetof(HX_DISC_NODE_PROPERTY, Node330) == 330, "HX_DISC_NODE_PROPERTY.Node330 at 330");
static_assert(sizeof(HX_FW_STATE_PROPS) == 20, "HX_FW_STATE_PROPS is 20 bytes");
static_assert(offsetof(HX_FW_STATE_PROPS, flwDupLSpeed) == 6, "HX_FW_STATE_PROPS.flwDupLSpeed at 6");
static_assert(sizeof(HX_FW_BOOT_TIME) == 6, "HX_FW_BOOT_TIME is 6 bytes");
static_assert(offsetof(HX_FW_BOOT_TIME, Milliseconds) == 4, "HX_FW_BOOT_TIME.Milliseconds at 4");
#endif

HXM_EXTERN_C_BEGIN

/* The port's iSCSI node with its port and PCI function numbers. */
HXM_API HX_UINT32 HXM_CALL HXGetHbaDeviceNodePropertyiSCSI(HX_UINT32 handle, HX_NODE_PROPERTY* property);
/* The portal of target entry `index`; the other two words are not read. */
HXM_API HX_UINT32 HXM_CALL HXGetDiscPortalPropertyiSCSI(HX_UINT32 handle, HX_UINT32 unused1, HX_UINT32 index,
                                                        HX_UINT32 unused2, HX_DISC_PORTAL_PROPERTY* property);
/* The node of target entry `index`; the other two words are not read. */
HXM_API HX_UINT32 HXM_CALL HXGetDiscNodePropertyiSCSI(HX_UINT32 handle, HX_UINT32 unused1, HX_UINT32 index,
                                                      HX_UINT32 unused2, HX_DISC_NODE_PROPERTY* property);
/* The firmware state words. */
HXM_API HX_UINT32 HXM_CALL HXGetHbaFWStateProps(HX_UINT32 handle, HX_FW_STATE_PROPS* state);
/* When the firmware started, from its running time and the clock. */
HXM_API HX_UINT32 HXM_CALL HXGetFWBootTime(HX_UINT32 handle, HX_FW_BOOT_TIME* bootTime);
/* The network MAC address kept in adapter NVRAM: selector 1 the second
 * port's, a negative selector the one below the first port's, 0 (or any
 * other) the first port's. */
HXM_API HX_UINT32 HXM_CALL HXGetNetworkMac(HX_UINT32 handle, HX_INT32 selector, HX_UINT8 mac[6]);
/* The port's iSCSI MAC address as the driver reports it. */
HXM_API HX_UINT32 HXM_CALL HXGetiSCSIMac(HX_UINT32 handle, HX_UINT8 mac[6]);

HXM_EXTERN_C_END

#endif /* HXM_NODE_H */
