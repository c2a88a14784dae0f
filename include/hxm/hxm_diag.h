/* Diagnostics: ping, loopback test, beaconing, adapter reset, the firmware's
 * event logs, crash record, core dump and mini-dump settings. */
#ifndef HXM_DIAG_H
#define HXM_DIAG_H

#include <stddef.h>

#include "hxm/hxm_types.h"
#include "hxm/hxm_dump.h"
#include "hxm/hxm_props.h"

/* Loopback test types. */
#define HX_LOOPBACK_INTERNAL 7u
#define HX_LOOPBACK_EXTERNAL 8u

/* HXGetLogs log types and the entries a caller's buffer must hold. */
#define HX_LOG_TYPE_1 1u
#define HX_LOG_TYPE_2 2u
#define HX_LOG1_ENTRIES 100u
#define HX_LOG2_ENTRIES_GEN2 512u
#define HX_LOG2_ENTRIES_GEN1 128u

#pragma pack(push, 1)
/* The address an adapter pings. */
typedef struct HX_DIAG_PING {
    ISCSIIPADDR IPAddr;   /* 0 */
    HX_UINT16 PingOption; /* 20, passed to the firmware */
} HX_DIAG_PING;

/* One entry of log 1, as the firmware keeps it. */
typedef struct HX_LOG1_ENTRY {
    HX_UINT8 Data[20];
} HX_LOG1_ENTRY;

/* One valid entry of log 2, converted from the firmware's 12 bytes. Fields
 * marked "not written" keep the caller's bytes. */
typedef struct HX_LOG2_ENTRY {
    HX_UINT32 Word0;       /* 0: firmware bytes 0-3, read big-endian */
    HX_UINT8 Reserved4[12]; /* 4: not written */
    HX_UINT16 Zero16;      /* 16: 0 */
    HX_UINT16 Reserved18;  /* 18: not written */
    HX_UINT32 Word20;      /* 20: firmware bytes 4-7 as they are */
    HX_UINT16 Word24;      /* 24: firmware bytes 8-9 as they are */
    HX_UINT8 Valid;        /* 26: bit 0 of firmware byte 10 */
    HX_UINT8 Byte27;       /* 27: firmware byte 11 */
} HX_LOG2_ENTRY;

/* The firmware's mini-dump settings. */
typedef struct HX_MINIDUMP_CONFIG {
    HX_UINT32 ConfigWord0; /* 0 */
    HX_UINT32 ConfigWord1; /* 4 */
    HX_UINT32 Reserved[2]; /* 8: 0 */
} HX_MINIDUMP_CONFIG;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(HX_DIAG_PING) == 22, "HX_DIAG_PING is 22 bytes");
static_assert(offsetof(HX_DIAG_PING, PingOption) == 20, "HX_DIAG_PING.PingOption at 20");
static_assert(sizeof(HX_LOG1_ENTRY) == 20, "HX_LOG1_ENTRY is 20 bytes");
static_assert(sizeof(HX_LOG2_ENTRY) == 28, "HX_LOG2_ENTRY is 28 bytes");
static_assert(offsetof(HX_LOG2_ENTRY, Zero16) == 16, "HX_LOG2_ENTRY word at 16");
static_assert(offsetof(HX_LOG2_ENTRY, Word20) == 20, "HX_LOG2_ENTRY word at 20");
static_assert(offsetof(HX_LOG2_ENTRY, Word24) == 24, "HX_LOG2_ENTRY word at 24");
static_assert(offsetof(HX_LOG2_ENTRY, Valid) == 26, "HX_LOG2_ENTRY byte at 26");
static_assert(offsetof(HX_LOG2_ENTRY, Byte27) == 27, "HX_LOG2_ENTRY byte at 27");
static_assert(sizeof(HX_MINIDUMP_CONFIG) == 16, "HX_MINIDUMP_CONFIG is 16 bytes");
#endif

HXM_EXTERN_C_BEGIN

/* The adapter pings an address; the status is the driver's. ipv6Option is
 * passed to the firmware with IPv6 addresses. */
HXM_API HX_UINT32 HXM_CALL HXDiagPing(HX_UINT32 handle, const HX_DIAG_PING* target, HX_UINT32 ipv6Option);
/* Internal (7) or external (8) loopback test. 0 when it passed,
 * HX_STATUS_GET_PASSTHRU_FAILED when the test failed. */
HXM_API HX_UINT32 HXM_CALL HXPerformLoopBackTest(HX_UINT32 handle, HX_UINT32 testType);
/* The port's identification beacon on (non-zero) or off; later series only. */
HXM_API HX_UINT32 HXM_CALL HXSetBeaconing(HX_UINT32 handle, HX_UINT32 on);
/* Resets the adapter; option may be null (0 is sent). The saved settings stay. */
HXM_API HX_UINT32 HXM_CALL HXResetHBA(HX_UINT32 handle, const HX_UINT32* option);
/* Log 1 (HX_LOG1_ENTRIES entries of HX_LOG1_ENTRY, oldest first) or log 2
 * (HX_LOG2_ENTRY entries: 512 on later series, 128 otherwise). *count
 * receives the number of entries delivered. */
HXM_API HX_UINT32 HXM_CALL HXGetLogs(HX_UINT32 handle, HX_UINT16 logType, HX_UINT32* count, void* entries);
/* Writes the 4,096-byte crash record of a 0x6110 adapter to fileName. */
HXM_API HX_UINT32 HXM_CALL HXGetCrashRecord(HX_UINT32 handle, const char* fileName);
/* Writes the firmware's core dump to fileName, from the other port of the
 * board when this one has none. The two words are not read. */
HXM_API HX_UINT32 HXM_CALL HXGetCoreDump(HX_UINT32 handle, HX_UINT32 unused1, HX_UINT32 unused2,
                                         const char* fileName);
/* HXGetCoreDump with a progress callback after every block written (may be
 * null). */
HXM_API HX_UINT32 HXM_CALL HXGetCoreDumpWithProgress(HX_UINT32 handle, const char* fileName,
                                                     HX_DUMP_PROGRESS_FN progress, void* context);
/* Asks the firmware to capture a mini-dump now; later series only. */
HXM_API HX_UINT32 HXM_CALL HXInternalCmdHbaMiniDump(HX_UINT32 handle);
/* The mini-dump settings; later series only. */
HXM_API HX_UINT32 HXM_CALL HXIGetMiniDumpConfig(HX_UINT32 handle, HX_MINIDUMP_CONFIG* config);
HXM_API HX_UINT32 HXM_CALL HXISetMiniDumpConfig(HX_UINT32 handle, const HX_MINIDUMP_CONFIG* config);

HXM_EXTERN_C_END

#endif /* HXM_DIAG_H */
