/* iSCSI configuration: the initialize-firmware block, address control blocks
 * and the firmware defaults. */
#ifndef HXM_CONFIG_H
#define HXM_CONFIG_H

#include <stddef.h>

#include "hxm/hxm_types.h"

/* ======================================================================
 * Initialize-firmware block (IFCB) and address control blocks (ACBs)
 * ====================================================================== */

#define HX_IPADDR_TYPE_IPV4 0u
#define HX_IPADDR_TYPE_IPV6 1u

/* HXSetACB flags. */
#define ACB_APPLY_RUNNING 1u /* apply to the running adapter */
#define ACB_SAVE_FLASH 2u    /* save into the flash copy of the block */

/* Bits of the option words that the library itself looks at. */
#define HX_IFCB032_ZERO_ADDRESS_ALLOWED 0x0200u /* Ifcb032: an all-zero address is saved as all ones */
#define HX_IFCB034_BOOT_DHCP_BITS 0x0FC0u       /* Ifcb034: boot DHCP options, kept in flash */
#define HX_IFCB206_SKIP_ADDRESS_CHECK 0x8000u   /* Ifcb206: no address check before a save */

/* Address-state codes of the four address-state bytes. */
#define HX_IP_STATE_VALID 5u

#define HX_IP_STATE_SIZE 32u         /* HXGetIPState / HXQueryDeviceCurrentIP buffers */
#define HX_DEFAULT_NAME_SIZE 225u    /* HXGetDefaultiSCSIName buffer */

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

/* iSCSI and TCP option words, as carried by ISCSI_INIT_FW and by target
 * entries. The members are named by their offset; ISCSI_INIT_FW lists which
 * firmware word each one carries there. Several members come in an IPv4 form
 * and an IPv6 form (0B/0D with 0F, 11 with 13, 21 with 23). */
typedef struct PARAM_SET {
    HX_UINT16 Param00;
    HX_UINT16 Param02;
    HX_UINT8 Param04[5];
    HX_UINT8 Param09;
    HX_UINT8 Param0A;
    HX_UINT16 Param0B;
    HX_UINT16 Param0D;
    HX_UINT16 Param0F;
    HX_UINT16 Param11;
    HX_UINT16 Param13;
    HX_UINT16 Param15;
    HX_UINT16 Param17;
    HX_UINT16 Param19;
    HX_UINT16 Param1B;
    HX_UINT16 Param1D;
    HX_UINT16 Param1F;
    HX_UINT16 Param21;
    HX_UINT16 Param23;
    HX_UINT16 Param25;
    HX_UINT16 Param27;
    HX_UINT8 Param29[32];
} PARAM_SET;

/* The adapter's network and iSCSI identity as the API shows it. The comment
 * of each member names the firmware word it carries (IfcbNNN = offset NNN of
 * the firmware block); members marked "IPv6" are carried only by adapters of
 * model 0x6132 and later. */
typedef struct ISCSI_INIT_FW {
    HX_UINT8 Reserved000;
    HX_UINT8 Version;        /* Ifcb000 */
    HX_UINT8 Ifcb03A;
    HX_UINT16 Ifcb002;
    HX_UINT16 Ifcb00A;
    HX_UINT16 Ifcb010;
    HX_UINT8 Reserved009[4];
    HX_UINT16 Ifcb208;       /* IPv6 */
    ISCSIIPADDR IPAddress;   /* Ifcb050 */
    ISCSIIPADDR SubnetMask;  /* Ifcb060 */
    ISCSIIPADDR Ifcb070;     /* gateway */
    ISCSIIPADDR DefaultsAddress4; /* filled only from the firmware defaults */
    HX_UINT8 Reserved05F[304];
    HX_UINT8 Ifcb090[32];
    char iSCSIName[256];     /* Ifcb100, at most 223 characters reach the firmware */
    /* ParamSet members: Param02 = Ifcb004, Param0B = Ifcb030, Param0D = Ifcb032,
     * Param0F = Ifcb20A, Param11 = Ifcb034, Param13 = Ifcb206, Param15 = Ifcb036,
     * Param17 = Ifcb03E, Param19 = Ifcb040, Param1B = Ifcb042, Param1D = Ifcb044,
     * Param1F = Ifcb046, Param21 = Ifcb048, Param23 = Ifcb204, Param25 = Ifcb04A,
     * Param27 = Ifcb03C; the others come only from the firmware defaults. */
    PARAM_SET ParamSet;
    HX_UINT8 Ifcb038;
    HX_UINT8 Ifcb039;
    HX_UINT8 Ifcb226;
    HX_UINT8 Reserved2FB[2];
    HX_UINT8 Ifcb20D[3];     /* IPv6 */
    HX_UINT8 Reserved300;
    HX_UINT16 Ifcb008;
    HX_UINT16 Ifcb054;       /* big-endian in the firmware block */
    HX_UINT16 Ifcb220;       /* IPv6; big-endian in the firmware block */
    HX_UINT8 Ifcb006;
    HX_UINT8 Ifcb0C9;
    HX_UINT8 Ifcb20C;        /* IPv6 */
    HX_UINT8 Reserved30A[2];
    HX_UINT8 IPv4AddressState;
    HX_UINT8 Reserved30D[12];
    HX_UINT8 Ifcb0C8;
    ISCSIIPADDR Ifcb0E0;     /* read only */
    ISCSIIPADDR Ifcb230;     /* IPv6 */
    ISCSIIPADDR Ifcb240;     /* IPv6 */
    ISCSIIPADDR Ifcb210;     /* IPv6 */
    HX_UINT8 IPv6LinkLocalState;
    HX_UINT8 IPv6Routable0State;
    HX_UINT8 IPv6Routable1State;
    HX_UINT8 Ifcb225;
    HX_UINT8 Ifcb227;
    HX_UINT32 Ifcb228;
    HX_UINT32 Ifcb22C;
    HX_UINT32 Ifcb250;
    HX_UINT32 Ifcb254;
    HX_UINT32 Ifcb258;
    HX_UINT8 Ifcb25C;
    HX_UINT8 Ifcb25D;
    ISCSIIPADDR Ifcb260;     /* IPv6, read only */
    HX_UINT32 Ifcb270;
} ISCSI_INIT_FW;

/* The same configuration as an address control block. */
typedef struct ISCSI_ACB {
    HX_UINT8 Reserved000;
    HX_UINT16 Ifcb208;       /* IPv6 */
    ISCSIIPADDR IPAddress;
    ISCSIIPADDR SubnetMask;
    ISCSIIPADDR Ifcb070;
    HX_UINT8 Ifcb090[32];
    char iSCSIName[256];     /* 224 bytes carried, not terminated by the library */
    HX_UINT16 Ifcb030;
    HX_UINT16 Ifcb032;
    HX_UINT16 Ifcb20A;       /* IPv6 */
    HX_UINT16 Ifcb034;
    HX_UINT16 Ifcb206;       /* IPv6 */
    HX_UINT16 Ifcb036;
    HX_UINT16 Ifcb03E;
    HX_UINT16 Ifcb044;
    HX_UINT16 Ifcb048;
    HX_UINT16 Ifcb204;       /* IPv6 */
    HX_UINT16 Ifcb04A;
    HX_UINT16 Ifcb03C;
    HX_UINT8 Ifcb038;
    HX_UINT8 Ifcb039;
    HX_UINT8 Ifcb226;        /* IPv6 */
    HX_UINT8 Reserved17A;
    HX_UINT8 Ifcb20D[3];     /* IPv6 */
    HX_UINT16 Ifcb054;
    HX_UINT16 Ifcb220;       /* IPv6 */
    HX_UINT8 Ifcb0C9;
    HX_UINT8 Ifcb20C;        /* IPv6 */
    HX_UINT8 Reserved184;
    HX_UINT8 IPv4AddressState; /* carried only while the firmware serves ACBs */
    HX_UINT8 Ifcb0C8;
    ISCSIIPADDR Ifcb0E0;     /* read only */
    ISCSIIPADDR Ifcb230;     /* IPv6 */
    ISCSIIPADDR Ifcb240;     /* IPv6 */
    ISCSIIPADDR Ifcb210;     /* IPv6 */
    HX_UINT8 IPv6LinkLocalState;
    HX_UINT8 IPv6Routable0State;
    HX_UINT8 IPv6Routable1State;
    HX_UINT8 Ifcb225;
    HX_UINT8 Ifcb227;
    HX_UINT32 Ifcb228;
    HX_UINT32 Ifcb22C;
    HX_UINT32 Ifcb250;
    HX_UINT32 Ifcb254;
    HX_UINT32 Ifcb258;
    HX_UINT8 Ifcb25C;
    HX_UINT8 Ifcb25D;
    ISCSIIPADDR Ifcb260;     /* IPv6, read only */
    HX_UINT32 Ifcb270;
} ISCSI_ACB;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(ISCSIIPADDR) == 20, "ISCSIIPADDR is 20 bytes");
static_assert(offsetof(ISCSIIPADDR, Type) == 16, "ISCSIIPADDR.Type at 16");

static_assert(sizeof(PARAM_SET) == 73, "PARAM_SET is 73 bytes");
static_assert(offsetof(PARAM_SET, Param09) == 0x09, "PARAM_SET.Param09 at 0x09");
static_assert(offsetof(PARAM_SET, Param0B) == 0x0B, "PARAM_SET.Param0B at 0x0B");
static_assert(offsetof(PARAM_SET, Param0F) == 0x0F, "PARAM_SET.Param0F at 0x0F");
static_assert(offsetof(PARAM_SET, Param11) == 0x11, "PARAM_SET.Param11 at 0x11");
static_assert(offsetof(PARAM_SET, Param13) == 0x13, "PARAM_SET.Param13 at 0x13");
static_assert(offsetof(PARAM_SET, Param15) == 0x15, "PARAM_SET.Param15 at 0x15");
static_assert(offsetof(PARAM_SET, Param21) == 0x21, "PARAM_SET.Param21 at 0x21");
static_assert(offsetof(PARAM_SET, Param25) == 0x25, "PARAM_SET.Param25 at 0x25");
static_assert(offsetof(PARAM_SET, Param27) == 0x27, "PARAM_SET.Param27 at 0x27");
static_assert(offsetof(PARAM_SET, Param29) == 0x29, "PARAM_SET.Param29 at 0x29");

static_assert(sizeof(ISCSI_INIT_FW) == 925, "ISCSI_INIT_FW is 925 bytes");
static_assert(offsetof(ISCSI_INIT_FW, Version) == 0x001, "ISCSI_INIT_FW.Version at 0x001");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb002) == 0x003, "ISCSI_INIT_FW.Ifcb002 at 0x003");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb010) == 0x007, "ISCSI_INIT_FW.Ifcb010 at 0x007");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb208) == 0x00D, "ISCSI_INIT_FW.Ifcb208 at 0x00D");
static_assert(offsetof(ISCSI_INIT_FW, IPAddress) == 0x00F, "ISCSI_INIT_FW.IPAddress at 0x00F");
static_assert(offsetof(ISCSI_INIT_FW, SubnetMask) == 0x023, "ISCSI_INIT_FW.SubnetMask at 0x023");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb070) == 0x037, "ISCSI_INIT_FW.Ifcb070 at 0x037");
static_assert(offsetof(ISCSI_INIT_FW, DefaultsAddress4) == 0x04B, "ISCSI_INIT_FW.DefaultsAddress4 at 0x04B");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb090) == 0x18F, "ISCSI_INIT_FW.Ifcb090 at 0x18F");
static_assert(offsetof(ISCSI_INIT_FW, iSCSIName) == 0x1AF, "ISCSI_INIT_FW.iSCSIName at 0x1AF");
static_assert(offsetof(ISCSI_INIT_FW, ParamSet) == 0x2AF, "ISCSI_INIT_FW.ParamSet at 0x2AF");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb038) == 0x2F8, "ISCSI_INIT_FW.Ifcb038 at 0x2F8");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb226) == 0x2FA, "ISCSI_INIT_FW.Ifcb226 at 0x2FA");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb20D) == 0x2FD, "ISCSI_INIT_FW.Ifcb20D at 0x2FD");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb008) == 0x301, "ISCSI_INIT_FW.Ifcb008 at 0x301");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb054) == 0x303, "ISCSI_INIT_FW.Ifcb054 at 0x303");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb220) == 0x305, "ISCSI_INIT_FW.Ifcb220 at 0x305");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb006) == 0x307, "ISCSI_INIT_FW.Ifcb006 at 0x307");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb20C) == 0x309, "ISCSI_INIT_FW.Ifcb20C at 0x309");
static_assert(offsetof(ISCSI_INIT_FW, IPv4AddressState) == 0x30C, "ISCSI_INIT_FW.IPv4AddressState at 0x30C");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb0C8) == 0x319, "ISCSI_INIT_FW.Ifcb0C8 at 0x319");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb0E0) == 0x31A, "ISCSI_INIT_FW.Ifcb0E0 at 0x31A");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb230) == 0x32E, "ISCSI_INIT_FW.Ifcb230 at 0x32E");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb240) == 0x342, "ISCSI_INIT_FW.Ifcb240 at 0x342");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb210) == 0x356, "ISCSI_INIT_FW.Ifcb210 at 0x356");
static_assert(offsetof(ISCSI_INIT_FW, IPv6LinkLocalState) == 0x36A, "ISCSI_INIT_FW.IPv6LinkLocalState at 0x36A");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb228) == 0x36F, "ISCSI_INIT_FW.Ifcb228 at 0x36F");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb25C) == 0x383, "ISCSI_INIT_FW.Ifcb25C at 0x383");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb260) == 0x385, "ISCSI_INIT_FW.Ifcb260 at 0x385");
static_assert(offsetof(ISCSI_INIT_FW, Ifcb270) == 0x399, "ISCSI_INIT_FW.Ifcb270 at 0x399");

static_assert(sizeof(ISCSI_ACB) == 522, "ISCSI_ACB is 522 bytes");
static_assert(offsetof(ISCSI_ACB, Ifcb208) == 0x001, "ISCSI_ACB.Ifcb208 at 0x001");
static_assert(offsetof(ISCSI_ACB, IPAddress) == 0x003, "ISCSI_ACB.IPAddress at 0x003");
static_assert(offsetof(ISCSI_ACB, SubnetMask) == 0x017, "ISCSI_ACB.SubnetMask at 0x017");
static_assert(offsetof(ISCSI_ACB, Ifcb070) == 0x02B, "ISCSI_ACB.Ifcb070 at 0x02B");
static_assert(offsetof(ISCSI_ACB, Ifcb090) == 0x03F, "ISCSI_ACB.Ifcb090 at 0x03F");
static_assert(offsetof(ISCSI_ACB, iSCSIName) == 0x05F, "ISCSI_ACB.iSCSIName at 0x05F");
static_assert(offsetof(ISCSI_ACB, Ifcb030) == 0x15F, "ISCSI_ACB.Ifcb030 at 0x15F");
static_assert(offsetof(ISCSI_ACB, Ifcb034) == 0x165, "ISCSI_ACB.Ifcb034 at 0x165");
static_assert(offsetof(ISCSI_ACB, Ifcb206) == 0x167, "ISCSI_ACB.Ifcb206 at 0x167");
static_assert(offsetof(ISCSI_ACB, Ifcb03C) == 0x175, "ISCSI_ACB.Ifcb03C at 0x175");
static_assert(offsetof(ISCSI_ACB, Ifcb226) == 0x179, "ISCSI_ACB.Ifcb226 at 0x179");
static_assert(offsetof(ISCSI_ACB, Ifcb20D) == 0x17B, "ISCSI_ACB.Ifcb20D at 0x17B");
static_assert(offsetof(ISCSI_ACB, Ifcb054) == 0x17E, "ISCSI_ACB.Ifcb054 at 0x17E");
static_assert(offsetof(ISCSI_ACB, Ifcb0C9) == 0x182, "ISCSI_ACB.Ifcb0C9 at 0x182");
static_assert(offsetof(ISCSI_ACB, IPv4AddressState) == 0x185, "ISCSI_ACB.IPv4AddressState at 0x185");
static_assert(offsetof(ISCSI_ACB, Ifcb0E0) == 0x187, "ISCSI_ACB.Ifcb0E0 at 0x187");
static_assert(offsetof(ISCSI_ACB, Ifcb230) == 0x19B, "ISCSI_ACB.Ifcb230 at 0x19B");
static_assert(offsetof(ISCSI_ACB, Ifcb240) == 0x1AF, "ISCSI_ACB.Ifcb240 at 0x1AF");
static_assert(offsetof(ISCSI_ACB, Ifcb210) == 0x1C3, "ISCSI_ACB.Ifcb210 at 0x1C3");
static_assert(offsetof(ISCSI_ACB, IPv6LinkLocalState) == 0x1D7, "ISCSI_ACB.IPv6LinkLocalState at 0x1D7");
static_assert(offsetof(ISCSI_ACB, Ifcb228) == 0x1DC, "ISCSI_ACB.Ifcb228 at 0x1DC");
static_assert(offsetof(ISCSI_ACB, Ifcb25C) == 0x1F0, "ISCSI_ACB.Ifcb25C at 0x1F0");
static_assert(offsetof(ISCSI_ACB, Ifcb260) == 0x1F2, "ISCSI_ACB.Ifcb260 at 0x1F2");
static_assert(offsetof(ISCSI_ACB, Ifcb270) == 0x206, "ISCSI_ACB.Ifcb270 at 0x206");
#endif

HXM_EXTERN_C_BEGIN

/* The running configuration, with the boot DHCP bits of Ifcb034 taken from the
 * flash copy. */
HXM_API HX_UINT32 HXM_CALL HXGetInitFW(HX_UINT32 device, ISCSI_INIT_FW* pFw);
/* The saved (flash) configuration. */
HXM_API HX_UINT32 HXM_CALL HXGetInitFWFlash(HX_UINT32 device, ISCSI_INIT_FW* pFw);
/* Applies the record to the flash copy and writes it when anything changed;
 * the running configuration is not touched. An all-zero address may be
 * replaced by all ones in the caller's record (HX_IFCB032_ZERO_ADDRESS_ALLOWED). */
HXM_API HX_UINT32 HXM_CALL HXSetInitFW(HX_UINT32 device, ISCSI_INIT_FW* pFw);
/* Merges the firmware's default configuration into the caller's record. */
HXM_API HX_UINT32 HXM_CALL HXGetFWDefaults(HX_UINT32 device, ISCSI_INIT_FW* pFw);
/* HXGetFWDefaults and then HXSetInitFW on the same record. */
HXM_API HX_UINT32 HXM_CALL HXSetFWDefaults(HX_UINT32 device, ISCSI_INIT_FW* pFw);
/* The firmware's default iSCSI name; name holds HX_DEFAULT_NAME_SIZE bytes. */
HXM_API HX_UINT32 HXM_CALL HXGetDefaultiSCSIName(HX_UINT32 device, char* name);

/* The running ACB, with the boot DHCP bits taken from the flash copy. */
HXM_API HX_UINT32 HXM_CALL HXGetACB(HX_UINT32 device, ISCSI_ACB* pACB);
/* Applies the record to the running ACB and/or the flash copy (flags
 * ACB_APPLY_RUNNING, ACB_SAVE_FLASH); each is written only when it changes. */
HXM_API HX_UINT32 HXM_CALL HXSetACB(HX_UINT32 device, ISCSI_ACB* pACB, HX_UINT32 flags);
HXM_API HX_UINT32 HXM_CALL HXDisableACB(HX_UINT32 device);
/* reason: 0 when the firmware serves ACBs, else HX_STATUS_MODEL_NOT_SUPPORTED
 * or HX_STATUS_DRIVER_NOT_SUPPORTED. */
HXM_API HX_UINT32 HXM_CALL HXGetACBNotSupported(HX_UINT32 device, HX_UINT32* reason);

/* Factory defaults, for firmware without ACB support. */
HXM_API HX_UINT32 HXM_CALL HXRestoreDefaults(HX_UINT32 device, HX_UINT32 blockMask, HX_UINT32 IFCBMask);
/* Factory defaults, for firmware with ACB support. */
HXM_API HX_UINT32 HXM_CALL HXRestoreDefaultsV2(HX_UINT32 device, HX_UINT32 blockMask, HX_UINT32 IFCBMask1,
                                               HX_UINT32 IFCBMask2);

/* The driver's 32-byte address-state and current-address records, passed
 * through as they come. */
HXM_API HX_UINT32 HXM_CALL HXGetIPState(HX_UINT32 device, HX_UINT32 instance, HX_UINT8* ipState);
HXM_API HX_UINT32 HXM_CALL HXQueryDeviceCurrentIP(HX_UINT32 device, HX_UINT32 instance, HX_UINT8* currentIp);

HXM_EXTERN_C_END

/* ====================== end of IFCB and ACBs ========================== */

#endif /* HXM_CONFIG_H */
