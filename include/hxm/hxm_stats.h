/* Statistics: the adapter's general (link-level) counters and its iSCSI
 * counters, one record form per adapter generation. Every counter is in the
 * host's byte order; their meanings are the firmware's. */
#ifndef HXM_STATS_H
#define HXM_STATS_H

#include <stddef.h>

#include "hxm/hxm_types.h"

#pragma pack(push, 1)
/* General statistics, every model. */
typedef struct HX_GEN_STATS {
    HX_UINT64 Counter[7]; /* 0 */
} HX_GEN_STATS;

/* iSCSI statistics of models 0x6110 and 0x6122. */
typedef struct HX_ISCSI_STATS {
    HX_UINT64 Counter[35]; /* 0 */
} HX_ISCSI_STATS;

/* Extended iSCSI statistics of model 0x6122. */
typedef struct HX_ISCSI_STATS_EXT {
    HX_UINT64 Counter[68]; /* 0 */
} HX_ISCSI_STATS_EXT;

/* iSCSI statistics of model 0x6132. */
typedef struct HX_ISCSI_STATS_6132 {
    HX_UINT64 Counter[82]; /* 0 */
} HX_ISCSI_STATS_6132;

/* iSCSI statistics of models 0x6B42, 0x6C42 and 0x6D42: the firmware's
 * extended record field by field at the same offsets. */
typedef struct HX_ISCSI_STATS_6B42 {
    HX_UINT64 Counter[82];    /* 0 */
    HX_UINT32 Value656[4];    /* 656 */
    HX_UINT64 Counter672[2];  /* 672 */
    HX_UINT32 Value688[88];   /* 688 */
} HX_ISCSI_STATS_6B42;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(HX_GEN_STATS) == 56, "HX_GEN_STATS is 56 bytes");
static_assert(sizeof(HX_ISCSI_STATS) == 280, "HX_ISCSI_STATS is 280 bytes");
static_assert(sizeof(HX_ISCSI_STATS_EXT) == 544, "HX_ISCSI_STATS_EXT is 544 bytes");
static_assert(sizeof(HX_ISCSI_STATS_6132) == 656, "HX_ISCSI_STATS_6132 is 656 bytes");
static_assert(sizeof(HX_ISCSI_STATS_6B42) == 1040, "HX_ISCSI_STATS_6B42 is 1040 bytes");
static_assert(offsetof(HX_ISCSI_STATS_6B42, Value656) == 656, "HX_ISCSI_STATS_6B42 values at 656");
static_assert(offsetof(HX_ISCSI_STATS_6B42, Counter672) == 672, "HX_ISCSI_STATS_6B42 counters at 672");
static_assert(offsetof(HX_ISCSI_STATS_6B42, Value688) == 688, "HX_ISCSI_STATS_6B42 values at 688");
#endif

HXM_EXTERN_C_BEGIN

/* The general counters, every model. A failed read leaves the record as it
 * was. */
HXM_API HX_UINT32 HXM_CALL HXGetStatisticsGen(HX_UINT32 handle, HX_GEN_STATS* stats);
/* Models 0x6110 and 0x6122 (HX_STATUS_NOT_SUPPORTED otherwise). Counter 13 is
 * left as the caller set it. */
HXM_API HX_UINT32 HXM_CALL HXGetStatisticsiSCSI(HX_UINT32 handle, HX_ISCSI_STATS* stats);
/* Model 0x6122. Counter 38 is left as the caller set it. */
HXM_API HX_UINT32 HXM_CALL HXGetStatisticsiSCSIExtend(HX_UINT32 handle, HX_ISCSI_STATS_EXT* stats);
/* Model 0x6132. */
HXM_API HX_UINT32 HXM_CALL HXGetStatisticsiSCSI6132(HX_UINT32 handle, HX_ISCSI_STATS_6132* stats);
/* Models 0x6B42, 0x6C42 and 0x6D42. */
HXM_API HX_UINT32 HXM_CALL HXGetStatisticsiSCSI6B42(HX_UINT32 handle, HX_ISCSI_STATS_6B42* stats);
/* Clear the general or the iSCSI counters; the second argument is not read. */
HXM_API HX_UINT32 HXM_CALL HXResetStatisticsGen(HX_UINT32 handle, void* unused);
HXM_API HX_UINT32 HXM_CALL HXResetStatisticsiSCSI(HX_UINT32 handle, void* unused);

HXM_EXTERN_C_END

#endif /* HXM_STATS_H */
