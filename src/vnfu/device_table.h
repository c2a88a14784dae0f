// The flash image library's only way to an adapter: a process-wide table of
// device rows, one per PCI device ID, each with five callbacks (region read,
// region write, flash layout, trace, running firmware version). The glue of
// the API fills it; tests fill it with rows of their own over plain buffers.
//
// The library's view of the adapter's flash layout, region buffers, the
// region-code vocabulary with the status of a failed update of each code, the
// flash layout table locator that boot code images carry, and the adapter's
// firmware version.
#pragma once

#include <cstddef>

#include "hxm/hxm.h"
#include "vnfu/vnfu_log.h"

namespace hxm {

// ---- Region codes ------------------------------------------------------------------

inline constexpr HX_UINT32 VNFU_REGION_FC_FW = 0x01;          // FC firmware (Kestrel), FCoE firmware (Merlin)
inline constexpr HX_UINT32 VNFU_REGION_FCOE_BOOT = 0x07;      // FCoE or FC boot code
inline constexpr HX_UINT32 VNFU_REGION_FC_VPD_0 = 0x14;
inline constexpr HX_UINT32 VNFU_REGION_FCOE_NVRAM_0 = 0x15;
inline constexpr HX_UINT32 VNFU_REGION_FC_VPD_1 = 0x16;
inline constexpr HX_UINT32 VNFU_REGION_FCOE_NVRAM_N = 0x17;
inline constexpr HX_UINT32 VNFU_REGION_NIC_BOOT = 0x2E;
inline constexpr HX_UINT32 VNFU_REGION_MPI_FW = 0x40;
inline constexpr HX_UINT32 VNFU_REGION_MPI_CONFIG = 0x41;
inline constexpr HX_UINT32 VNFU_REGION_PHY_FW = 0x45;
inline constexpr HX_UINT32 VNFU_REGION_ISCSI_BOOT = 0x4F;
inline constexpr HX_UINT32 VNFU_REGION_ISCSI_PARAMETERS = 0x65;
inline constexpr HX_UINT32 VNFU_REGION_CRBINIT = 0x70;
inline constexpr HX_UINT32 VNFU_REGION_BOARD_CONFIG = 0x71;
inline constexpr HX_UINT32 VNFU_REGION_BOOTLOADER = 0x72;
inline constexpr HX_UINT32 VNFU_REGION_PEGTUNE = 0x73;
inline constexpr HX_UINT32 VNFU_REGION_FW_B0 = 0x74;          // firmware of chip revision 0x54
inline constexpr HX_UINT32 VNFU_REGION_NIC_ROM_2 = 0x7A;
inline constexpr HX_UINT32 VNFU_REGION_NIC_ROM_3 = 0x7B;
inline constexpr HX_UINT32 VNFU_REGION_VPD = 0x81;
inline constexpr HX_UINT32 VNFU_REGION_FW = 0x97;             // firmware of every other chip revision
inline constexpr HX_UINT32 VNFU_REGION_FCOE_BOOT_GEN3 = 0xA2;
inline constexpr HX_UINT32 VNFU_REGION_MINIDUMP = 0xA3;
inline constexpr HX_UINT32 VNFU_REGION_FCOE_FW = 0xA4;
inline constexpr HX_UINT32 VNFU_REGION_RESET_SEQUENCE = 0xB1;

// ---- The adapter's flash layout as the library sees it ---------------------------------

struct VNFU_FLASH_REGION {
    HX_UINT32 Region;  // region code (0: the adapter has no such region)
    HX_UINT32 Size;    // bytes
};

// Room for the 52 slots of the adapter's table and more.
inline constexpr HX_UINT32 kVnfuLayoutCapacity = 64;

struct VNFU_FLASH_LAYOUT {
    HX_UINT32 TotalSize;   // 8 + 8 x NumRegions
    HX_UINT32 NumRegions;  // at most kVnfuLayoutCapacity
    VNFU_FLASH_REGION Region[kVnfuLayoutCapacity];
};
static_assert(sizeof(VNFU_FLASH_REGION) == 8);
static_assert(offsetof(VNFU_FLASH_LAYOUT, Region) == 8);

// A layout record for a callback to fill (zeroed, from CoreAlloc), and its
// release; vnfuFreeFlashLayout takes null.
VNFU_FLASH_LAYOUT* vnfuAllocFlashLayout();
void vnfuFreeFlashLayout(VNFU_FLASH_LAYOUT* layout);
// Sets NumRegions and TotalSize.
void vnfuSetLayoutCount(VNFU_FLASH_LAYOUT* layout, HX_UINT32 numRegions);

// ---- Device rows -----------------------------------------------------------------------

// Callbacks return 0 on success. The context is the caller's opaque pointer
// that every library call passes through.
using VNFU_READ_REGION_CALLBACK = HX_UINT32 (*)(void* context, HX_UINT32 region, HX_UINT32 byteCount,
                                                HX_UINT8* buffer);
using VNFU_WRITE_REGION_CALLBACK = HX_UINT32 (*)(void* context, HX_UINT32 region, HX_UINT32 byteCount,
                                                 const HX_UINT8* buffer);
// Hands out a record from vnfuAllocFlashLayout that the caller releases.
using VNFU_GET_LAYOUT_CALLBACK = HX_UINT32 (*)(void* context, VNFU_FLASH_LAYOUT** layout, HX_UINT32* size);
using VNFU_FW_VERSION_CALLBACK = HX_UINT32 (*)(void* context, HX_UINT32* major, HX_UINT32* minor,
                                               HX_UINT32* subminor);

struct VNFU_DEVICE_ENTRY {
    HX_UINT32 deviceId = 0;
    VNFU_READ_REGION_CALLBACK readRegion = nullptr;
    VNFU_WRITE_REGION_CALLBACK writeRegion = nullptr;
    VNFU_GET_LAYOUT_CALLBACK getLayout = nullptr;
    VNFU_TRACE_CALLBACK trace = nullptr;
    VNFU_FW_VERSION_CALLBACK firmwareVersion = nullptr;
};

inline constexpr HX_UINT32 kVnfuMaxDevices = 16;

// Adds a row unless one has the device ID already (then nothing changes).
// 0, 27 for a row without read, write or layout callback, 4 when the table
// is full. Safe from several threads; rows are never removed or moved.
HX_UINT32 vnfuRegisterDevice(const VNFU_DEVICE_ENTRY& row);
HX_UINT32 vnfuDeviceCount();
// A copy of row `index`; false when there is none.
bool vnfuDeviceAt(HX_UINT32 index, VNFU_DEVICE_ENTRY* row);
// Finds the row of the device ID, copies it out with its index and makes its
// trace callback the calling thread's sink: 0, or 2 when no row has it.
HX_UINT32 vnfuSelectDevice(HX_UINT32 deviceId, VNFU_DEVICE_ENTRY* row, HX_UINT32* index = nullptr);
// The trace callback of the last registered row (or null).
VNFU_TRACE_CALLBACK vnfuLastRegisteredTrace();

// Forgets every row (tests only; the library never removes rows).
void vnfuResetDeviceTableForTest();

// ---- Region access through a row -------------------------------------------------------

// The row's layout record, or null (status in *status: the callback's, or 1
// for a null or malformed record). Release with vnfuFreeFlashLayout.
VNFU_FLASH_LAYOUT* vnfuGetFlashLayoutTable(void* context, const VNFU_DEVICE_ENTRY& row, HX_UINT32* status);
// The size of region `code` in the layout (first entry with the code); false
// when the layout does not list it. Code 0 never matches.
bool vnfuLayoutRegionSize(const VNFU_FLASH_LAYOUT* layout, HX_UINT32 code, HX_UINT32* size);

// A zero-filled buffer of the region's size for the device: 0; 27 (a null
// out argument); 2 (no row); 28 (region not in the layout); 4 (no memory);
// or the layout failure. The caller frees *buffer with CoreFree.
HX_UINT32 vnfuMakeFlashRegionBuffer(void* context, HX_UINT32 deviceId, HX_UINT32 region, HX_UINT32* size,
                                    HX_UINT8** buffer);
// Reads region `region` whole into buffer through row `rowIndex`: 0 (also
// when the layout does not list it: the buffer is then untouched), 1 (layout
// or read failure), 37 (an empty layout), 27 (region larger than the
// bufferSize bytes the caller has).
HX_UINT32 getHBAOptionROMInfos(void* context, HX_UINT32 rowIndex, HX_UINT8* buffer, HX_UINT32 bufferSize,
                               HX_UINT32 region);
// Reads a region through the row's callback.
HX_UINT32 vnfuReadFlashRegion(void* context, const VNFU_DEVICE_ENTRY& row, HX_UINT32 region, HX_UINT32 byteCount,
                              HX_UINT8* buffer);

// ---- Locator, statuses, firmware version -----------------------------------------------

inline constexpr HX_UINT32 kFltLocatorSize = 16;
// "VFLT" and eight 16-bit words summing to zero.
bool ValidateFLTLocator(const HX_UINT8* locator);

// The library status that a failed update of the region reports.
HX_UINT32 vnfuRegionUpdateStatus(HX_UINT32 region, HX_UINT32 deviceId);

// The running firmware version from the row's callback, or else from the
// second word of the firmware region: 0, 28 (no firmware region for the
// family or chip revision), 2 (no row), 1 or the read's failure.
HX_UINT32 vnfuGetAdapterFWVersion(void* context, HX_UINT32 deviceId, HX_UINT32 chipRevision, HX_UINT32* major,
                                  HX_UINT32* minor, HX_UINT32* subminor);

}  // namespace hxm
