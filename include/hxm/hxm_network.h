/* Network settings: the IPv6 neighbour-discovery tables, router solicitation,
 * the TCP window and link word of first-series adapters, the DCBX settings
 * kept in flash and the DCBX state and TLV data the firmware reports. */
#ifndef HXM_NETWORK_H
#define HXM_NETWORK_H

#include "hxm/hxm_types.h"

/* Entries of the neighbour-discovery tables, copied whole; their contents are
 * the firmware's. An entry is in use when its in-use field is not 0. */
#define HX_NEIGHBOR_CACHE_ENTRIES 128u
#define HX_DESTINATION_CACHE_ENTRIES 128u
#define HX_DEFAULT_ROUTER_ENTRIES 3u
#define HX_LOCAL_PREFIX_ENTRIES 5u
#define HX_NEIGHBOR_IN_USE_OFFSET 22u    /* byte */
#define HX_DESTINATION_IN_USE_OFFSET 34u /* byte */
#define HX_ROUTER_IN_USE_OFFSET 16u      /* u16 */
#define HX_PREFIX_IN_USE_OFFSET 8u       /* u16 */

/* DCBX_TLV_BLOCK: application entries kept, and the sizes of the raw areas. */
#define HX_DCBX_MAX_APP_ENTRIES 8u
#define HX_DCBX_TLV_DATA_SIZE 256u
#define HX_DCBX_SINGLE_TLV_SIZE 128u
#define HX_DCBX_COMBINED_SIZE 1024u

#pragma pack(push, 1)
typedef struct HX_NEIGHBOR_ENTRY { HX_UINT8 Data[40]; } HX_NEIGHBOR_ENTRY;
typedef struct HX_DESTINATION_ENTRY { HX_UINT8 Data[56]; } HX_DESTINATION_ENTRY;
typedef struct HX_ROUTER_ENTRY { HX_UINT8 Data[40]; } HX_ROUTER_ENTRY;
typedef struct HX_PREFIX_ENTRY { HX_UINT8 Data[32]; } HX_PREFIX_ENTRY;

/* The block of a router solicitation; its meaning is the firmware's. */
typedef struct HX_ROUTER_SOLICIT { HX_UINT8 Data[32]; } HX_ROUTER_SOLICIT;

/* DCBX settings of a port, kept in its DCBX flash region (112 bytes). Fields
 * that come from one region byte are stored in their low byte. */
typedef struct DCBX_CONFIG {
    HX_UINT8 DcbxFlag0;          /*   0 */
    HX_UINT8 DcbxFlag1;          /*   1 */
    HX_UINT8 IeeeDcbxEnabled;    /*   2 */
    HX_UINT8 EtsConfigWilling;   /*   3 */
    HX_UINT8 PfcConfigWilling;   /*   4 */
    HX_UINT8 MakeRecommend;      /*   5 */
    HX_UINT8 Reserved6[2];
    HX_UINT32 DcbxMode;          /*   8: 0 to 3 */
    HX_UINT32 DcbxModeMax;       /*  12: 3 when read */
    HX_UINT32 RemainingBandwidth;/*  16: 100 - Bandwidth when read */
    HX_UINT32 Bandwidth;         /*  20 */
    HX_UINT8 DcbxFlag24;         /*  24 */
    HX_UINT8 DcbxFlag25;         /*  25 */
    HX_UINT8 Reserved26[6];
    HX_UINT8 GroupBandwidth[8];  /*  32 */
    HX_UINT32 Priority;          /*  40: 0 to 7 */
    HX_UINT8 Reserved44[4];
    HX_UINT32 DcbxFlag48;        /*  48 */
    HX_UINT32 CeeFcoeMask;       /*  52 */
    HX_UINT32 CeePfcMask;        /*  56 */
    HX_UINT32 CeeNumTcPfc;       /*  60 */
    HX_UINT32 CeeIscsiMask;      /*  64 */
    HX_UINT8 Reserved68[4];
    HX_UINT8 TcForPriority[8];   /*  72 */
    HX_UINT8 TcBandwidth[8];     /*  80 */
    HX_UINT8 TcTsa[8];           /*  88 */
    HX_UINT32 IeeeFcoeMask;      /*  96 */
    HX_UINT32 IeeePfcMask;       /* 100 */
    HX_UINT32 IeeeNumTcPfc;      /* 104 */
    HX_UINT32 IeeeIscsiMask;     /* 108 */
} DCBX_CONFIG;

/* DCBX state bits of the firmware (80 bytes), each entry 0 or 1. */
typedef struct DCBX_STATUS {
    HX_UINT8 Reserved0[8];
    HX_UINT8 State1Bits24[8];    /*  8: bits 24..31 of the first state word */
    HX_UINT8 State2Bits24[8];    /* 16: bits 24..31 of the second state word */
    HX_UINT8 State1Bits16[8];    /* 24: bits 16..23 of the first state word */
    HX_UINT32 State1Bit12;       /* 32 */
    HX_UINT32 State1Bit11;       /* 36 */
    HX_UINT32 State1Bit10;       /* 40 */
    HX_UINT32 PeerTLVValid;      /* 44: bit 9, the peer's TLV data is valid */
    HX_UINT32 State1Bit8;        /* 48 */
    HX_UINT32 State1Bit7;        /* 52 */
    HX_UINT32 State1Bit6;        /* 56 */
    HX_UINT32 State1Bit5;        /* 60 */
    HX_UINT32 State1Bit4;        /* 64 */
    HX_UINT8 Reserved68[12];
} DCBX_STATUS;

/* The raw TLV data of one view and the state bits of its request (680 bytes). */
typedef struct DCBX_TLV_PARMS {
    HX_UINT8 State1High[7];      /*   0: bits 23, 22, 21, 20, 18, 17, 16 */
    HX_UINT8 State2Low;          /*   7: bits 0-1 of the second state word */
    HX_UINT32 State1Bits8;       /*   8: bits 8..15 */
    HX_UINT32 ReportedBytes;     /*  12: TLV bytes the firmware reported */
    HX_UINT8 State1Low[7];       /*  16: bits 7 down to 1 */
    HX_UINT8 Reserved23;
    HX_UINT8 TLVData[256];       /*  24: the view's full TLV data */
    HX_UINT8 AppTLV[128];        /* 280 */
    HX_UINT8 PfcTLV[128];        /* 408 */
    HX_UINT8 PgTLV[128];         /* 536 */
    HX_UINT32 SizeTLVData;       /* 664 */
    HX_UINT32 SizeAppTLV;        /* 668 */
    HX_UINT32 SizePfcTLV;        /* 672 */
    HX_UINT32 SizePgTLV;         /* 676 */
} DCBX_TLV_PARMS;

/* One DCBX view decoded (1008 bytes). */
typedef struct DCBX_TLV_BLOCK {
    HX_UINT8 Priorities[8][8];   /*   0: [0] priority, [1] its group, [2] PFC enabled */
    HX_UINT8 Groups[8][8];       /*  64: [0] group, [1] bandwidth %, [2] priority bit map */
    HX_UINT8 AppEntries[8][16];  /* 128: [0] k, [1] priority map, u16 at 2 OUI low 16 bits,
                                    u16 at 4 protocol ID, [6] selector */
    HX_UINT32 PfcNumTc;          /* 256 */
    HX_UINT32 PgNumTc;           /* 260 */
    HX_UINT32 PfcType;           /* 264 */
    HX_UINT32 PfcLength;         /* 268 */
    HX_UINT32 PgType;            /* 272 */
    HX_UINT32 PgLength;          /* 276 */
    HX_UINT32 AppType;           /* 280 */
    HX_UINT32 AppLength;         /* 284 */
    HX_UINT32 Valid;             /* 288: the view's TLV data was read */
    HX_UINT8 Reserved292[4];
    HX_UINT8 AppCount;           /* 296 */
    HX_UINT8 Reserved297[7];
    DCBX_TLV_PARMS TLVParmsAndData; /* 304 */
    HX_UINT8 Reserved984[24];
} DCBX_TLV_BLOCK;

/* The three views and all their raw data (4048 bytes). */
typedef struct DCBX_TLV_DATA {
    DCBX_TLV_BLOCK Current;      /*    0: view 1 */
    DCBX_TLV_BLOCK Peer;         /* 1008: view 2 */
    DCBX_TLV_BLOCK Selector0;    /* 2016: view 0 */
    HX_UINT8 CombinedRawData[1024]; /* 3024: Current, Selector0, Peer */
} DCBX_TLV_DATA;
#pragma pack(pop)

HXM_EXTERN_C_BEGIN

/* Entries in use in the neighbour cache / destination cache. */
HXM_API HX_UINT32 HXM_CALL HXGetNeighborCacheSize(HX_UINT32 handle, HX_UINT32* count);
HXM_API HX_UINT32 HXM_CALL HXGetDestinationCacheSize(HX_UINT32 handle, HX_UINT32* count);
/* The entries in use. *count carries the array's capacity in entries and
 * returns the number copied; a table larger than the array gives
 * HX_STATUS_BUFFER_TOO_SMALL with *count 0. */
HXM_API HX_UINT32 HXM_CALL HXGetNeighborCache(HX_UINT32 handle, HX_UINT32 unused, HX_NEIGHBOR_ENTRY* entries,
                                              HX_UINT32* count);
HXM_API HX_UINT32 HXM_CALL HXGetDestinationCache(HX_UINT32 handle, HX_UINT32 unused, HX_DESTINATION_ENTRY* entries,
                                                 HX_UINT32* count);
HXM_API HX_UINT32 HXM_CALL HXGetDefaultRouterList(HX_UINT32 handle, HX_ROUTER_ENTRY* entries, HX_UINT32* count);
HXM_API HX_UINT32 HXM_CALL HXGetLocalPrefixList(HX_UINT32 handle, HX_PREFIX_ENTRY* entries, HX_UINT32* count);
/* Asks the firmware to send an IPv6 router solicitation. */
HXM_API HX_UINT32 HXM_CALL HXSendIPv6RouterSolic(HX_UINT32 handle, HX_ROUTER_SOLICIT block);

/* First-series adapters: the TCP maximum window size and the link word
 * (auto-negotiation, flow control and link speed bits, passed through). */
HXM_API HX_UINT32 HXM_CALL HXSetTCPMaxWindowSize(HX_UINT32 handle, HX_UINT32 size);
HXM_API HX_UINT32 HXM_CALL HXGetAutoNegFlowCntlLinkSpd(HX_UINT32 handle, HX_UINT16* value);
HXM_API HX_UINT32 HXM_CALL HXSetAutoNegFlowCntlLinkSpd(HX_UINT32 handle, HX_UINT16 value);

/* DCBX settings of the port's flash region (second series and later). */
HXM_API HX_UINT32 HXM_CALL HXGetiDCBXConfig(HX_UINT32 handle, DCBX_CONFIG* config);
HXM_API HX_UINT32 HXM_CALL HXSetiDCBXConfig(HX_UINT32 handle, DCBX_CONFIG* config);

/* DCBX state and the TLVs of the three views (third series). The result is
 * that of the selector-0 view; the other views say through Valid. */
HXM_API HX_UINT32 HXM_CALL HXGetiDCBXData(HX_UINT32 handle, DCBX_STATUS* status, DCBX_TLV_DATA* data);

HXM_EXTERN_C_END

#endif /* HXM_NETWORK_H */
