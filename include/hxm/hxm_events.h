/* Asynchronous event notifications (AENs): the event area that the processes
 * watching one adapter port share, and the poll thread that hands events to a
 * callback. */
#ifndef HXM_EVENTS_H
#define HXM_EVENTS_H

#include "hxm/hxm_types.h"

#pragma pack(push, 1)
/* A time stamp: the system clock with milliseconds and the local zone. Stamps
 * compare on time (signed), then millitm; timezone and dstflag are carried. */
typedef struct HX_TIMESTAMP {
    HX_INT32 time;      /* seconds since 1 January 1970 UTC */
    HX_UINT16 millitm;  /* milliseconds within that second */
    HX_INT16 timezone;  /* local zone, minutes west of UTC */
    HX_INT16 dstflag;   /* non-zero while daylight saving time is in force */
    HX_UINT8 pad[2];
} HX_TIMESTAMP;

/* One event: the driver's record (code and seven parameters) and when it
 * entered the shared ring. */
typedef struct HX_AEN_RECORD {
    HX_UINT32 eventCode;
    HX_UINT32 eventParam[7];
    HX_TIMESTAMP received;
    HX_UINT8 reserved[4];
} HX_AEN_RECORD;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(HX_TIMESTAMP) == 12, "HX_TIMESTAMP is 12 bytes");
static_assert(sizeof(HX_AEN_RECORD) == 48, "HX_AEN_RECORD is 48 bytes");
#endif

/* Records per ring, per driver retrieval and in the poll thread's buffer. */
#define HX_AEN_RING_RECORDS 256u
/* Processes (instances) that may watch one adapter port at once. */
#define HX_AEN_MAX_INSTANCES 10u
/* The code of the record an instance of another layout version posts. */
#define HX_AEN_CODE_VERSION_CONFLICT 0x7001u

/* The poll thread's callback: adapter handle, the records of this cycle (the
 * thread's buffer, valid during the call only), their number (0 when only the
 * number of adapters changed), the overrun flag, the number of adapters, 0. */
typedef void (HXM_CALL *HX_AEN_CALLBACK)(HX_UINT32 handle, HX_AEN_RECORD* records, HX_UINT32 count,
                                         HX_UINT32 overrun, HX_UINT32 adapterCount, HX_UINT32 reserved);

HXM_EXTERN_C_BEGIN

/* Switches all event handling of this process off (non-zero) or on again; 1 is
 * kept whatever flag is when the system reports VMware. Always 0. */
HXM_API HX_UINT32 HXM_CALL HXDisableAENSupport(HX_UINT32 flag);

/* Attaches this process to the adapter port's shared event area as a new
 * instance; interval is how often (ms) it means to call HXGetAeniSCSI. It sees
 * the events that arrive from now on. HX_STATUS_AEN_ALREADY_ENABLED,
 * HX_STATUS_MAX_INSTANCES (ten instances live; the area stays attached until
 * HXDisableAeniSCSI), HX_STATUS_SHMEM_INCOMPATIBLE, HX_STATUS_SHMEM_CREATE_FAILED. */
HXM_API HX_UINT32 HXM_CALL HXEnableAeniSCSI(HX_UINT32 handle, HX_INT32 interval);

/* The events that arrived since this instance's last call, oldest first, at
 * most maxRecords. *overrun is 1 when events were lost for this instance
 * since its last call (more arrived than the ring holds); the last 256 are
 * then returned. HX_STATUS_BUFFER_TOO_SMALL when the buffer was filled: the
 * records not returned come on the next call. */
HXM_API HX_UINT32 HXM_CALL HXGetAeniSCSI(HX_UINT32 handle, HX_AEN_RECORD* records, HX_UINT32 maxRecords,
                                         HX_UINT32* count, HX_UINT32* overrun);

/* Detaches this instance; with force, or as the last instance, the driver's
 * event reporting is switched off. HX_STATUS_AEN_NOT_CURRENTLY_ENABLED. */
HXM_API HX_UINT32 HXM_CALL HXDisableAeniSCSI(HX_UINT32 handle, HX_UINT32 force);

/* Records received before validTime (now, when null) are not returned. */
HXM_API HX_UINT32 HXM_CALL HXSetAENValidTime(HX_UINT32 handle, const HX_TIMESTAMP* validTime);

/* Enables events and starts the handle's poll thread, which every interval ms
 * (at least 100) retrieves the events and calls callback with them.
 * HX_STATUS_POLL_THREAD_ACTIVE when a poll is already started on the handle. */
HXM_API HX_UINT32 HXM_CALL HXStartAENPoll(HX_UINT32 handle, HX_INT32 interval, HX_AEN_CALLBACK callback);

/* Stops the handle's poll thread and waits for its end; the instance stays
 * attached until HXDisableAeniSCSI. From the poll thread's own callback the
 * stop cannot wait for its thread and is refused with
 * HX_STATUS_POLL_THREAD_ACTIVE. */
HXM_API HX_UINT32 HXM_CALL HXStopAENPoll(HX_UINT32 handle);

HXM_EXTERN_C_END

#endif /* HXM_EVENTS_H */
