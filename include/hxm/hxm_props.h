/* Adapter properties: the driver, the two firmware images in flash and the
 * port's iSCSI portal. */
#ifndef HXM_PROPS_H
#define HXM_PROPS_H

#include <stddef.h>

#include "hxm/hxm_types.h"

#pragma pack(push, 1)

#ifndef HXM_ISCSIIPADDR_DEFINED
#define HXM_ISCSIIPADDR_DEFINED
/* An IPv4 or IPv6 address, the address type of the whole API. */
typedef struct ISCSIIPADDR {
    HX_UINT8 IPAddress[16]; /* IPv4 in bytes 0..3 (network order), or IPv6 */
    HX_UINT16 Type;         /* HX_IPADDR_TYPE_IPV4 or HX_IPADDR_TYPE_IPV6 */
    HX_UINT8 Reserved[2];   /* not touched */
} ISCSIIPADDR;
#endif

/* The driver's own description of itself, as the driver reports it. Bytes 0
 * to 167 are the driver's record, copied field by field and not interpreted;
 * the rest is zero. */
typedef struct HX_DRIVER_PROPERTY {
    char DriverVersion[128];    /* 0: the driver's version text */
    HX_UINT16 InterfaceVersion; /* 128: the driver interface version */
    HX_UINT16 DriverWord130;    /* 130 */
    HX_UINT16 DriverWord132;    /* 132 */
    HX_UINT16 DriverWord134;    /* 134 */
    HX_UINT32 DriverDword136;   /* 136 */
    HX_UINT32 DriverDword140;   /* 140 */
    HX_UINT16 DriverWord144;    /* 144 */
    HX_UINT16 DriverWord146;    /* 146 */
    HX_UINT32 DriverDword148;   /* 148 */
    HX_UINT32 DriverDword152;   /* 152 */
    HX_UINT32 DriverDword156;   /* 156 */
    HX_UINT32 DriverDword160;   /* 160 */
    HX_UINT32 DriverDword164;   /* 164 */
    HX_UINT32 Reserved168;      /* 168: 0 */
    HX_UINT8 Reserved[28];      /* 172: 0 */
} HX_DRIVER_PROPERTY;

/* The version texts of the two firmware images in flash. Not cleared first. */
typedef struct HX_FIRMWARE_PROPERTY {
    char Image1Version[128]; /* 0: version text of image 1, or "Unknown" */
    HX_UINT32 Reserved1;     /* 128: 0 */
    char Image2Version[128]; /* 132: version text of image 2, or "Unknown" */
    HX_UINT32 Reserved2;     /* 260: 0 */
} HX_FIRMWARE_PROPERTY;

/* fwState bits. */
#define HX_FW_STATE_MASK 0x004Fu
/* dhcpState bits. */
#define HX_DHCP_STATE_MASK 0x000Eu
/* linkStatus bits. */
#define HX_LINK_UP 0x0010u

/* The port's iSCSI portal: address, identity, versions and firmware state. */
typedef struct HX_PORTAL_PROPERTY {
    ISCSIIPADDR IPAddr;              /* 0: the port's address */
    char SerialNumber[48];           /* 20 */
    HX_UINT8 MACAddr[6];             /* 68 */
    char DriverPortalText[128];      /* 74: as the driver reports it */
    char ModelName[128];             /* 202 */
    char DriverVersionText[128];     /* 330 */
    char FWVersionText[128];         /* 458: running firmware version */
    char FlashVersionText[128];      /* 586: flash package version, or the firmware's second version */
    HX_UINT16 fwState;               /* 714: firmware state bits */
    HX_UINT16 DriverWordA;           /* 716: as the driver reports it */
    HX_UINT16 ValidDDBCount;         /* 718: valid target entries in adapter memory */
    HX_UINT32 DriverDwordB;          /* 720: as the driver reports it */
    HX_UINT32 DriverDwordC;          /* 724: as the driver reports it */
    char iSCSIVersion[4];            /* 728: "M.mm", not terminated */
    HX_UINT16 dhcpState;             /* 732: address acquisition state bits */
    HX_UINT16 linkStatus;            /* 734: link bits */
    HX_UINT16 flwDupLSpeed;          /* 736: link speed and duplex bits */
    HX_UINT8 Reserved[12];           /* 738: 0 */
} HX_PORTAL_PROPERTY;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(ISCSIIPADDR) == 20, "ISCSIIPADDR is 20 bytes");
static_assert(sizeof(HX_DRIVER_PROPERTY) == 200, "HX_DRIVER_PROPERTY is 200 bytes");
static_assert(offsetof(HX_DRIVER_PROPERTY, InterfaceVersion) == 128, "HX_DRIVER_PROPERTY word at 128");
static_assert(offsetof(HX_DRIVER_PROPERTY, DriverDword136) == 136, "HX_DRIVER_PROPERTY dword at 136");
static_assert(offsetof(HX_DRIVER_PROPERTY, DriverWord144) == 144, "HX_DRIVER_PROPERTY word at 144");
static_assert(offsetof(HX_DRIVER_PROPERTY, DriverDword148) == 148, "HX_DRIVER_PROPERTY dword at 148");
static_assert(offsetof(HX_DRIVER_PROPERTY, DriverDword164) == 164, "HX_DRIVER_PROPERTY dword at 164");
static_assert(offsetof(HX_DRIVER_PROPERTY, Reserved168) == 168, "HX_DRIVER_PROPERTY dword at 168");
static_assert(sizeof(HX_FIRMWARE_PROPERTY) == 264, "HX_FIRMWARE_PROPERTY is 264 bytes");
static_assert(offsetof(HX_FIRMWARE_PROPERTY, Reserved1) == 128, "HX_FIRMWARE_PROPERTY dword at 128");
static_assert(offsetof(HX_FIRMWARE_PROPERTY, Image2Version) == 132, "HX_FIRMWARE_PROPERTY.Image2Version at 132");
static_assert(offsetof(HX_FIRMWARE_PROPERTY, Reserved2) == 260, "HX_FIRMWARE_PROPERTY dword at 260");
static_assert(sizeof(HX_PORTAL_PROPERTY) == 750, "HX_PORTAL_PROPERTY is 750 bytes");
static_assert(offsetof(HX_PORTAL_PROPERTY, SerialNumber) == 20, "HX_PORTAL_PROPERTY.SerialNumber at 20");
static_assert(offsetof(HX_PORTAL_PROPERTY, MACAddr) == 68, "HX_PORTAL_PROPERTY.MACAddr at 68");
static_assert(offsetof(HX_PORTAL_PROPERTY, DriverPortalText) == 74, "HX_PORTAL_PROPERTY.DriverPortalText at 74");
static_assert(offsetof(HX_PORTAL_PROPERTY, ModelName) == 202, "HX_PORTAL_PROPERTY.ModelName at 202");
static_assert(offsetof(HX_PORTAL_PROPERTY, DriverVersionText) == 330, "HX_PORTAL_PROPERTY.DriverVersionText at 330");
static_assert(offsetof(HX_PORTAL_PROPERTY, FWVersionText) == 458, "HX_PORTAL_PROPERTY.FWVersionText at 458");
static_assert(offsetof(HX_PORTAL_PROPERTY, FlashVersionText) == 586, "HX_PORTAL_PROPERTY.FlashVersionText at 586");
static_assert(offsetof(HX_PORTAL_PROPERTY, fwState) == 714, "HX_PORTAL_PROPERTY.fwState at 714");
static_assert(offsetof(HX_PORTAL_PROPERTY, DriverWordA) == 716, "HX_PORTAL_PROPERTY.DriverWordA at 716");
static_assert(offsetof(HX_PORTAL_PROPERTY, ValidDDBCount) == 718, "HX_PORTAL_PROPERTY.ValidDDBCount at 718");
static_assert(offsetof(HX_PORTAL_PROPERTY, DriverDwordB) == 720, "HX_PORTAL_PROPERTY.DriverDwordB at 720");
static_assert(offsetof(HX_PORTAL_PROPERTY, DriverDwordC) == 724, "HX_PORTAL_PROPERTY.DriverDwordC at 724");
static_assert(offsetof(HX_PORTAL_PROPERTY, iSCSIVersion) == 728, "HX_PORTAL_PROPERTY.iSCSIVersion at 728");
static_assert(offsetof(HX_PORTAL_PROPERTY, dhcpState) == 732, "HX_PORTAL_PROPERTY.dhcpState at 732");
static_assert(offsetof(HX_PORTAL_PROPERTY, linkStatus) == 734, "HX_PORTAL_PROPERTY.linkStatus at 734");
static_assert(offsetof(HX_PORTAL_PROPERTY, flwDupLSpeed) == 736, "HX_PORTAL_PROPERTY.flwDupLSpeed at 736");
static_assert(offsetof(HX_PORTAL_PROPERTY, Reserved) == 738, "HX_PORTAL_PROPERTY tail at 738");
#endif

HXM_EXTERN_C_BEGIN

/* The driver's record. HX_STATUS_INVALID_PARAMETER for a null record and
 * HX_STATUS_INVALID_HANDLE for a handle that is not open, both before the
 * access mutex is taken. */
HXM_API HX_UINT32 HXM_CALL HXGetHbaDeviceDriverPropertyiSCSI(HX_UINT32 handle, HX_DRIVER_PROPERTY* property);

/* The version texts of firmware images 1 and 2. When image 2 cannot be read
 * the status is that of the read and Image1Version is already filled. */
HXM_API HX_UINT32 HXM_CALL HXGetHbaDeviceFirmwarePropertyiSCSI(HX_UINT32 handle, HX_FIRMWARE_PROPERTY* property);

/* The port's portal record; refreshes the adapter's serial number and
 * running firmware version numbers in the library. The second argument is
 * not used. A failed system-information or firmware-detail read ends the
 * query with status 0 and the record as filled so far. */
HXM_API HX_UINT32 HXM_CALL HXGetHbaDevicePortalPropertyiSCSI(HX_UINT32 handle, HX_UINT32 unused,
                                                             HX_PORTAL_PROPERTY* property);

HXM_EXTERN_C_END

#endif /* HXM_PROPS_H */
