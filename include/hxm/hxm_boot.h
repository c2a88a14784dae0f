/* Boot settings of a port and adapter-level parameters: the boot block, the
 * boot code's version, the boot DHCP options, the TCP window, two adapter
 * words and the adapter alias. */
#ifndef HXM_BOOT_H
#define HXM_BOOT_H

#include "hxm/hxm_types.h"

#define HX_BOOT_FLAGS_NOT_WRITTEN 0xFFFFu
#define HX_HBA_ALIAS_SIZE 65u

/* BOOTCODE_INFO.BootcodeType */
#define HX_BOOTCODE_TYPE_NONE 0u
#define HX_BOOTCODE_TYPE_X86 1u
#define HX_BOOTCODE_TYPE_OPEN_FIRMWARE 2u
#define HX_BOOTCODE_TYPE_EFI 3u

#pragma pack(push, 1)
/* The boot block of a port (20 bytes); the fields besides ISCSIFlags are the
 * boot code's and carried as they are. */
typedef struct BOOT_BLOCK {
    HX_UINT16 ISCSIFlags;        /*  0: high byte the boot mode; 0xFFFF never written */
    HX_UINT8 BootField2;         /*  2 */
    HX_UINT8 BootField3[8];      /*  3 */
    HX_UINT8 BootField11;        /* 11 */
    HX_UINT8 BootField12[8];     /* 12 */
} BOOT_BLOCK;

/* Boot settings and the boot code's version (135 bytes); only the boot block
 * is written. */
typedef struct BOOTCODE_INFO {
    BOOT_BLOCK Boot;             /*   0 */
    HX_UINT8 BootcodeMajor;      /*  20 */
    HX_UINT8 BootcodeMinor;      /*  21 */
    char BootcodeVersionString[80]; /* 22 */
    HX_UINT8 BootcodeType;       /* 102 */
    HX_UINT8 PortBootSum;        /* 103 */
    HX_UINT8 Reserved104[31];
} BOOTCODE_INFO;

/* Boot DHCP options of the saved configuration (60 bytes). */
typedef struct BOOTCODE_DHCP {
    HX_UINT8 VendorId[16];       /*  0: at most 11 bytes used */
    HX_UINT8 AltClientId[16];    /* 16: at most 10 bytes used */
    HX_UINT8 VendorIdLen;        /* 32 */
    HX_UINT16 VendorIdFlags;     /* 33: bits 0x0700 */
    HX_UINT8 AltClientIdLen;     /* 35 */
    HX_UINT16 DhcpFlags;         /* 36: bits 0x00C0 */
    HX_UINT8 Reserved38[22];
} BOOTCODE_DHCP;

/* Adapter-level parameters (112 bytes). Later series carry only the alias. */
typedef struct HBA_LEVEL_PARAMS {
    HX_UINT16 TCPMaxWindowSize;  /* 0 */
    HX_UINT16 HbaParam2;         /* 2 */
    HX_UINT32 HbaParam4;         /* 4 */
    char HBAAlias[65];           /* 8 */
    HX_UINT8 Reserved73[39];
} HBA_LEVEL_PARAMS;
#pragma pack(pop)

HXM_EXTERN_C_BEGIN

HXM_API HX_UINT32 HXM_CALL HXGetBootcodeInfo(HX_UINT32 handle, BOOTCODE_INFO* info);
/* Writes the boot block when the record differs from what HXGetBootcodeInfo reads. */
HXM_API HX_UINT32 HXM_CALL HXSetBootcodeInfo(HX_UINT32 handle, BOOTCODE_INFO* info);
HXM_API HX_UINT32 HXM_CALL HXGetBIOSInfo(HX_UINT32 handle, BOOTCODE_INFO* info);
HXM_API HX_UINT32 HXM_CALL HXSetBIOSInfo(HX_UINT32 handle, BOOTCODE_INFO* info);
HXM_API HX_UINT32 HXM_CALL HXGetBootcodeDhcp(HX_UINT32 handle, BOOTCODE_DHCP* dhcp);
HXM_API HX_UINT32 HXM_CALL HXSetBootcodeDhcp(HX_UINT32 handle, BOOTCODE_DHCP* dhcp);
HXM_API HX_UINT32 HXM_CALL HXGetHBALevelParams(HX_UINT32 handle, HBA_LEVEL_PARAMS* params);
HXM_API HX_UINT32 HXM_CALL HXSetHBALevelParams(HX_UINT32 handle, HBA_LEVEL_PARAMS* params);
/* alias: 65 bytes. */
HXM_API HX_UINT32 HXM_CALL HXSetHBAAlias(HX_UINT32 handle, const char* alias);

HXM_EXTERN_C_END

#endif /* HXM_BOOT_H */
