/* The driver control request: the SRB_IO_CONTROL header, the EXT_IOCTL record
 * that follows it, and the command and sub-code numbers the driver understands.
 *
 * One buffer, little-endian, zero where not named:
 *   offset   0: SRB_IO_CONTROL (28 bytes)
 *   offset  28: EXT_IOCTL      (112 bytes)
 *   offset 140: data, max(request length, response capacity) bytes
 */
#ifndef HXM_IOCTL_H
#define HXM_IOCTL_H

#include <stddef.h>

#include "hxm/hxm_types.h"

/* The Windows SCSI miniport control code: device type 4 << 16, read and write access 3 << 14,
   function 0x402 << 2, buffered method 0, giving 0x40000 + 0xC000 + 0x1008 = 0x4D008. */
#define HX_IOCTL_SCSI_MINIPORT 0x4D008u
/* Stored little-endian, so the bytes in memory are 4C 4E 52 56. */
#define HX_IOCTL_SIGNATURE 0x56524E4Cu /* first word of both signatures */
#define HX_IOCTL_TIMEOUT_SECONDS 120u
#define HX_IOCTL_MODE 1u
#define HX_IOCTL_VERSION 6u

#define HX_SRB_IO_CONTROL_SIZE 28u
#define HX_EXT_IOCTL_SIZE 112u
/* Counted from the start of the buffer; from the start of EXT_IOCTL the data is 112 bytes away. */
#define HX_IOCTL_DATA_OFFSET 140u

#pragma pack(push, 1)
/* HeaderLength covers this header alone, while Length covers all that follows it. Widening or
   moving a field shifts the EXT_IOCTL record behind it. */
typedef struct SRB_IO_CONTROL {
    HX_UINT32 HeaderLength; /* 28 */
    HX_UINT8 Signature[8];  /* 0x56524E4C little-endian, then four zero bytes */
    HX_UINT32 Timeout;      /* seconds */
    /* Takes a _CC_ value; the matching _SC_ value travels separately in EXT_IOCTL.SubCode. */
    HX_UINT32 ControlCode;  /* command code */
    HX_UINT32 ReturnCode;
    /* Excludes this header. With a 16-byte request and room for a 256-byte response the data area
       is 256, Length is 112 + 256 = 368, and the whole buffer is 396 bytes. */
    HX_UINT32 Length; /* 112 + data area size */
} SRB_IO_CONTROL;

typedef struct EXT_IOCTL {
    HX_UINT8 Signature[8];    /* 0 */
    HX_UINT16 Mode;           /* 8 */
    HX_UINT16 Version;        /* 10 */
    HX_UINT16 SubCode;        /* 12 */
    HX_UINT16 Instance;       /* 14 */
    HX_UINT32 Status;         /* 16, out */
    HX_UINT32 DetailStatus;   /* 20, out */
    HX_UINT32 Param;          /* 24 */
    /* Request and response share the one data area at offset 140, so a response overlays the
       request bytes. */
    HX_UINT32 ReqLen;         /* 28 */
    /* Set the capacity again before reusing a buffer: after a 40-byte answer into 256 bytes, this
       field holds 40. */
    HX_UINT32 RespLen;        /* 32, in: capacity; out: bytes returned */
    /* Fills 36 to 63 so that DriverErrorCode lands at 64. */
    HX_UINT8 Reserved1[28];   /* 36 */
    HX_UINT16 DriverErrorCode; /* 64, out */
    /* Pads the record to 66 + 46 = 112 bytes, where the data begins. */
    HX_UINT8 Reserved2[46];   /* 66 */
} EXT_IOCTL;
#pragma pack(pop)

#ifdef __cplusplus
/* These checks run only in C++ builds; a C compiler skips them, so a layout change needs a C++
   build to be caught. */
static_assert(sizeof(SRB_IO_CONTROL) == 28, "SRB_IO_CONTROL is 28 bytes");
static_assert(sizeof(EXT_IOCTL) == 112, "EXT_IOCTL is 112 bytes");
static_assert(offsetof(SRB_IO_CONTROL, HeaderLength) == 0, "SRB_IO_CONTROL.HeaderLength");
static_assert(offsetof(SRB_IO_CONTROL, Signature) == 4, "SRB_IO_CONTROL.Signature");
static_assert(offsetof(SRB_IO_CONTROL, Timeout) == 12, "SRB_IO_CONTROL.Timeout");
static_assert(offsetof(SRB_IO_CONTROL, ControlCode) == 16, "SRB_IO_CONTROL.ControlCode");
static_assert(offsetof(SRB_IO_CONTROL, ReturnCode) == 20, "SRB_IO_CONTROL.ReturnCode");
static_assert(offsetof(SRB_IO_CONTROL, Length) == 24, "SRB_IO_CONTROL.Length");
static_assert(offsetof(EXT_IOCTL, Signature) == 0, "EXT_IOCTL.Signature");
static_assert(offsetof(EXT_IOCTL, Mode) == 8, "EXT_IOCTL.Mode");
static_assert(offsetof(EXT_IOCTL, Version) == 10, "EXT_IOCTL.Version");
static_assert(offsetof(EXT_IOCTL, SubCode) == 12, "EXT_IOCTL.SubCode");
static_assert(offsetof(EXT_IOCTL, Instance) == 14, "EXT_IOCTL.Instance");
static_assert(offsetof(EXT_IOCTL, Status) == 16, "EXT_IOCTL.Status");
static_assert(offsetof(EXT_IOCTL, DetailStatus) == 20, "EXT_IOCTL.DetailStatus");
static_assert(offsetof(EXT_IOCTL, Param) == 24, "EXT_IOCTL.Param");
static_assert(offsetof(EXT_IOCTL, ReqLen) == 28, "EXT_IOCTL.ReqLen");
static_assert(offsetof(EXT_IOCTL, RespLen) == 32, "EXT_IOCTL.RespLen");
static_assert(offsetof(EXT_IOCTL, DriverErrorCode) == 64, "EXT_IOCTL.DriverErrorCode");
/* Ties the three hand-written size macros together: 28 + 112 = 140. */
static_assert(HX_SRB_IO_CONTROL_SIZE + HX_EXT_IOCTL_SIZE == HX_IOCTL_DATA_OFFSET, "data follows the record");
#endif

/* Command codes and their sub-codes. */
#define EXT_CC_QUERY 0xF0001001u
/* Sub-codes have meaning only together with their command: 1 is also used under EXT_CC_GET_DATA,
   EXT_CC_SET_DATA and the INT_ data commands. */
#define EXT_SC_QUERY_HBA_ISCSI_NODE 1u
#define EXT_SC_QUERY_HBA_ISCSI_PORTAL 2u
#define EXT_SC_QUERY_DISC_ISCSI_NODE 3u
#define EXT_SC_QUERY_DISC_ISCSI_PORTAL 4u
#define EXT_SC_QUERY_DRIVER 6u
#define EXT_SC_QUERY_CHIP 8u
#define EXT_SC_QUERY_IP_STATE 9u
#define EXT_SC_QUERY_CURRENT_IP 10u

#define EXT_CC_REG_AEN 0xF0001002u
#define EXT_CC_GET_AEN 0xF0001003u

#define EXT_CC_GET_DATA 0xF0001004u
#define EXT_SC_GET_STATISTICS_GEN 1u
#define EXT_SC_GET_STATISTICS_ISCSI 2u
#define EXT_SC_GET_INIT_FW_DEFAULTS 5u
#define EXT_SC_GET_ISNS_CONFIG 7u
#define EXT_SC_GET_ISNS_TARGETS 8u
#define EXT_SC_GET_ACB 9u
#define EXT_SC_GET_NEIGHBOR_CACHE 10u
#define EXT_SC_GET_DESTINATION_CACHE 11u
#define EXT_SC_GET_DEFAULT_ROUTER_LIST 12u
#define EXT_SC_GET_LOCAL_PREFIX_LIST 13u
#define EXT_SC_GET_STATISTICS_EXT 14u
#define EXT_SC_GET_ISNS_TARGET 15u

#define EXT_CC_SET_DATA 0xF0001005u
/* Shares its number with EXT_SC_GET_STATISTICS_GEN, so the command code alone separates a reset
   from a read. */
#define EXT_SC_RST_STATISTICS_GEN 1u
#define EXT_SC_RST_STATISTICS_ISCSI 2u
#define EXT_SC_SET_DEVICE_ENTRY 3u
/* Set numbers do not mirror the get numbers: iSNS configuration is 7 to get and 5 to set, the ACB
   9 and 6. */
#define EXT_SC_SET_ISNS_CONFIG 5u
#define EXT_SC_SET_ACB 6u

/* Gaps such as the one from 1006 to 1009 must stay, since the driver matches these exact values. */
#define EXT_CC_SEND_SCSI_PASSTHRU 0xF0001006u
#define EXT_CC_DISABLE_ACB 0xF0001009u
#define EXT_CC_SEND_ROUTER_SOL 0xF000100Au

/* A separate range, 0xF0002xxx, with its own get and set pair; it is not interchangeable with
   EXT_CC_GET_DATA. */
#define INT_CC_GET_DATA 0xF0002001u
#define INT_SC_GET_FLASH 1u
#define INT_SC_GET_CORE_DUMP 3u
#define INT_SC_GET_MINIDUMP_CONFIG 4u
#define INT_CC_SET_DATA 0xF0002002u
#define INT_SC_SET_FLASH 1u

#define INT_CC_DIAG_PING 0xF0002003u
#define INT_CC_HBA_RESET 0xF0002005u
#define INT_CC_COPY_FW_FLASH 0xF0002006u
#define INT_CC_LOGOUT_ISCSI 0xF0002007u
#define INT_CC_RESTORE_FACTORY_DEFAULTS 0xF000200Au
#define INT_CC_GET_RAM_DDB 0xF000200Du
#define INT_CC_SET_RAM_DDB 0xF000200Eu
#define INT_CC_GET_FW_SYSINFO 0xF000200Fu
#define INT_CC_GET_DEFAULT_DDB_ENTRY 0xF0002010u
#define INT_CC_GET_FW_STATE 0xF0002011u
#define INT_CC_GET_OPERATIONAL_INITFW 0xF0002012u
#define INT_CC_GET_FW_DETAIL_INFO 0xF0002013u
#define INT_CC_DIAG_TEST 0xF000201Bu
#define INT_CC_GET_DCBX_TLV 0xF000201Cu
#define INT_CC_CREATE_FW_MINIDUMP 0xF000201Fu
/* Setting the minidump configuration is a command of its own, whereas reading it is sub-code 4 of
   INT_CC_GET_DATA. */
#define INT_CC_SET_MINIDUMP_CONFIG 0xF0002020u

#endif /* HXM_IOCTL_H */
