// The process-wide adapter table, model codes, series predicates, feature
// masks and the VMware flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "hxm/hxm.h"
#include "osdep/osd.h"

namespace hxm {

inline constexpr HX_UINT32 kAdapterTableSize = 130;
inline constexpr HX_UINT32 kFirstHandle = 1;
inline constexpr HX_UINT32 kLastHandle = 127;
inline constexpr HX_UINT32 kScratchOpenEntry = 128;   // candidate port during open
inline constexpr HX_UINT32 kScratchProbeEntry = 129;  // port handle during a probe
inline constexpr HX_UINT32 kAllOnes = 0xFFFFFFFFu;

// Model codes.
inline constexpr HX_UINT32 HX_MODEL_6110 = 0x6110;
inline constexpr HX_UINT32 HX_MODEL_6122 = 0x6122;
inline constexpr HX_UINT32 HX_MODEL_6132 = 0x6132;
inline constexpr HX_UINT32 HX_MODEL_6140 = 0x6140;
inline constexpr HX_UINT32 HX_MODEL_6150 = 0x6150;
inline constexpr HX_UINT32 HX_MODEL_6152 = 0x6152;
inline constexpr HX_UINT32 HX_MODEL_6B42 = 0x6B42;  // Gen2, Harrier, PCI device 0x6E22
inline constexpr HX_UINT32 HX_MODEL_6C42 = 0x6C42;  // Gen3, PCI device 0x6E32
inline constexpr HX_UINT32 HX_MODEL_6D42 = 0x6D42;  // Gen3, PCI device 0x6E42, needs featureMask2 0x01

// The supported-model list that open checks, ended by all ones.
extern const HX_UINT32 kSupportedModels[11];

bool vnutil_IsGen1Card(HX_UINT32 model);
bool vnutil_IsGen2OrLater(HX_UINT32 model);
bool vnutil_IsGen3OrLater(HX_UINT32 model);

// Per-adapter event (AEN) state of this process, one set per handle; the
// event subsystem (src/events/) owns it and touches it under the access mutex.
struct AenMembers {
    OSD_HANDLE thread = OSD_INVALID_HANDLE;   // poll thread
    void* area = nullptr;                     // view of the shared event area; set = enabled
    OSD_HANDLE areaMapping = OSD_INVALID_HANDLE;
    HX_UINT32 areaCreated = 0;                // this process created the area
    HX_UINT32 readIndex = 0;                  // ring slot of the next read
    HX_UINT32 retrievalCount = 0;             // the area's retrievalCount at the last read
    HX_TIMESTAMP validTime{};                 // records received earlier are not returned
    HX_AEN_CALLBACK callback = nullptr;       // poll callback
    HX_INT32 instanceId = -1;                 // this instance's entry
    HX_UINT32 versionConflict = 0;            // an enable met an area of another layout
    HX_TIMESTAMP broadcastSeen{};             // stamp of the last broadcast shown
    HX_INT32 pollInterval = 0;                // poll interval, ms
    std::uint64_t nextSequence = 0;           // ring sequence number of the next read
    HX_UINT32 ownerTag = 0;                   // tag of this instance in its entry
};

struct GlobalDevice {
    OSD_HANDLE hDevice;
    AenMembers aen;
    OSD_HANDLE hSleepEvent;
    HX_UINT8 sleepReady;
    char OSDeviceName[32];
    HX_UINT32 DriverVersion;
    HX_UINT32 DeviceInstance;
    char model[32];
    char OEMModelStr[32];
    char SerialNum[16];
    char SerialNumV2[48];
    HX_UINT8 mac_addr[6];
    HX_UINT8 drvr_inst;
    HX_UINT8 stale;
    HX_UINT32 hbaModel;
    HX_UINT32 acbNotSupported;
    HX_UINT32 iSNS_V2_Supported;
    HX_UINT8 hbaCount;
    HX_UINT32 maxFlashDDBs;
    HX_UINT32 maxRamDDBs;
    HX_UINT32 maxCHAPEntries;
    HX_UINT32 physicalPortNum;
    HX_UINT32 pciFunctionNum;
    HX_UINT32 DeviceID;
    HX_UINT32 VendorID;
    HX_UINT32 SubVendorID;
    HX_UINT32 SubSystemID;
    HX_UINT32 chipVersion;
    HX_UINT32 PhysPortCount;
    HX_UINT32 NumIscsiPciFuncs;
    HX_UINT32 maxReserved;
    HX_UINT32 isHybridMode;
    HX_UINT32 isILDAPIMode;
    HX_UINT32 fwVersionMajor;
    HX_UINT32 fwVersionMinor;
    HX_UINT32 fwVersionPatch;
    HX_UINT32 fwVersionBuild;
    char DevicePath[32];
};

// The table. Every entry holds its initial values from load on, so an entry
// that was never opened is free (invalid OS handle).
extern GlobalDevice globalDevice[kAdapterTableSize];

// Sets every entry to its initial values (done at load and on the first open).
void InitGlobalDevice();
// Sets one entry to its initial values.
void ResetGlobalDeviceEntry(GlobalDevice& entry);

// A handle is valid when it is 1 to 127 and its entry holds a valid OS handle.
// Entries 128 and 129 are the OS layer's scratch entries and never handles an
// application can use: entry 128 passes only on a thread it is lent to.
bool IsValidHandle(HX_UINT32 handle);
// Lends entry 128 to the calling thread, or takes it back: the OS layer reads
// a candidate port's MAC address through it, under the access mutex, and the
// requests of that read go through the transport's handle check.
void LendScratchOpenEntry(bool lent);
// An index that can be used to reach the table at all (0 to 129).
inline bool IsTableIndex(HX_UINT32 index) { return index < kAdapterTableSize; }
// The entry of a table index, or nullptr when the index lies outside the
// table. Use it wherever an index from a caller reaches the table.
inline GlobalDevice* TableEntry(HX_UINT32 index) { return IsTableIndex(index) ? &globalDevice[index] : nullptr; }

// Feature masks and the VMware flag: process-wide, read without the lock.
extern std::atomic<HX_UINT32> FeatureMask1;
extern std::atomic<HX_UINT32> featureMask2;
extern std::atomic<HX_UINT32> g_isVMwareOS;

}  // namespace hxm
