/*
 * Keeps the callbacks of each adapter type in a table behind a mutex and does all flash access
 * through them. A row has to be registered before vnfuSelectDevice can find it; lookups hand out
 * copies, so the device callbacks run with the lock released. A region is fetched in steps: select
 * the row, get the layout, size a buffer from it, then read. Layout records come from a callback
 * but are released here. vnfuGetAdapterFWVersion goes through all these steps when the row's
 * version callback gives no answer.
 */
#include "vnfu/device_table.h"

#include <array>
#include <cstring>
#include <mutex>

#include "ground/core_alloc.h"
#include "ground/le.h"
#include "vnfu/checksum.h"
#include "vnfu/device_family.h"
#include "vnfu/vnfu_status.h"

namespace hxm {

namespace {

// Rows fill from the front without gaps, so exactly the first `count` are in use. The mutex guards
// rows and count together.
struct DeviceTable {
    std::mutex mutex;
    std::array<VNFU_DEVICE_ENTRY, kVnfuMaxDevices> rows{};
    HX_UINT32 count = 0;
};

DeviceTable& Table() {
    // Built on the first call, which C++ makes thread-safe, so a row can be registered even while
    // other static objects are still being set up.
    static DeviceTable table;
    return table;
}

// Releases a layout record at the end of a scope.
class LayoutHolder {
public:
    // Takes over the record, which may be null, so that every return after this point releases it.
    explicit LayoutHolder(VNFU_FLASH_LAYOUT* layout) : layout_(layout) {}
    ~LayoutHolder() { vnfuFreeFlashLayout(layout_); }
    // A copy would release the same record a second time.
    LayoutHolder(const LayoutHolder&) = delete;
    LayoutHolder& operator=(const LayoutHolder&) = delete;
    VNFU_FLASH_LAYOUT* get() const { return layout_; }

private:
    VNFU_FLASH_LAYOUT* layout_;
};

}  // namespace

// ---- Layout records ------------------------------------------------------------------

VNFU_FLASH_LAYOUT* vnfuAllocFlashLayout() {
    // Zeroing makes a fresh record an empty layout until vnfuSetLayoutCount is called.
    return static_cast<VNFU_FLASH_LAYOUT*>(CoreAllocZeroed(sizeof(VNFU_FLASH_LAYOUT)));
}

void vnfuFreeFlashLayout(VNFU_FLASH_LAYOUT* layout) {
    if (layout != nullptr) CoreFree(layout);
}

void vnfuSetLayoutCount(VNFU_FLASH_LAYOUT* layout, HX_UINT32 numRegions) {
    if (layout == nullptr) return;
    // The count is cut to the capacity rather than refused: 70 becomes 64. TotalSize covers just
    // the entries in use, so 52 regions give 8 + 8 * 52 = 424. The entries themselves are left as
    // they are.
    if (numRegions > kVnfuLayoutCapacity) numRegions = kVnfuLayoutCapacity;
    layout->NumRegions = numRegions;
    layout->TotalSize = 8 + 8 * numRegions;
}

// ---- Device rows -----------------------------------------------------------------------

HX_UINT32 vnfuRegisterDevice(const VNFU_DEVICE_ENTRY& row) {
    // These three are called later without a fallback, so a row must have them. The trace and
    // firmwareVersion callbacks may be null.
    if (row.readRegion == nullptr || row.writeRegion == nullptr || row.getLayout == nullptr) {
        return VNFU_STATUS_INVALID_PARAMETER;
    }
    DeviceTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (HX_UINT32 i = 0; i < table.count; ++i) {
        // The first row stays, even if the new one has other callbacks. As this comes before the
        // capacity test, registering a known device again succeeds on a full table too.
        if (table.rows[i].deviceId == row.deviceId) return VNFU_STATUS_SUCCESS;
    }
    if (table.count == kVnfuMaxDevices) return VNFU_STATUS_NO_MEMORY;
    table.rows[table.count++] = row;
    return VNFU_STATUS_SUCCESS;
}

HX_UINT32 vnfuDeviceCount() {
    DeviceTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.count;
}

bool vnfuDeviceAt(HX_UINT32 index, VNFU_DEVICE_ENTRY* row) {
    DeviceTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Tested under the lock, as another thread may be changing the count. The copy stays usable
    // after the lock is released.
    if (row == nullptr || index >= table.count) return false;
    *row = table.rows[index];
    return true;
}

HX_UINT32 vnfuSelectDevice(HX_UINT32 deviceId, VNFU_DEVICE_ENTRY* row, HX_UINT32* index) {
    DeviceTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (HX_UINT32 i = 0; i < table.count; ++i) {
        if (table.rows[i].deviceId != deviceId) continue;
        // Both outputs are optional. For an unknown ID neither is written and the trace sink stays
        // as it was.
        if (row != nullptr) *row = table.rows[i];
        if (index != nullptr) *index = i;
        // Selecting a device therefore also redirects tracing, and a row's trace pointer is passed
        // on even when it is null.
        vnfuSetTraceSink(table.rows[i].trace);
        return VNFU_STATUS_SUCCESS;
    }
    return VNFU_STATUS_UNKNOWN_DEVICE;
}

VNFU_TRACE_CALLBACK vnfuLastRegisteredTrace() {
    DeviceTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // The test for an empty table is needed because count - 1 would wrap to a huge index.
    return table.count == 0 ? nullptr : table.rows[table.count - 1].trace;
}

void vnfuResetDeviceTableForTest() {
    DeviceTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.rows = {};
    table.count = 0;
}

// ---- Region access ---------------------------------------------------------------------

VNFU_FLASH_LAYOUT* vnfuGetFlashLayoutTable(void* context, const VNFU_DEVICE_ENTRY& row, HX_UINT32* status) {
    HX_UINT32 ignored = 0;
    // Lets the code below store a status without testing for null each time.
    if (status == nullptr) status = &ignored;
    VNFU_FLASH_LAYOUT* layout = nullptr;
    HX_UINT32 size = 0;
    if (row.getLayout == nullptr) {
        *status = VNFU_STATUS_UNKNOWN;
        return nullptr;
    }
    *status = row.getLayout(context, &layout, &size);
    if (*status != VNFU_STATUS_SUCCESS) {
        // A callback may have handed over a record before it failed, so the record is released on
        // this path too.
        vnfuFreeFlashLayout(layout);
        return nullptr;
    }
    // A record that claims more entries than it can hold is not used.
    if (layout == nullptr || layout->NumRegions > kVnfuLayoutCapacity) {
        vnfuFreeFlashLayout(layout);
        *status = VNFU_STATUS_UNKNOWN;
        return nullptr;
    }
    // From here NumRegions is at most 64, which is why the loops in vnfuMakeFlashRegionBuffer and
    // getHBAOptionROMInfos can index Region without a bound of their own.
    return layout;
}

bool vnfuLayoutRegionSize(const VNFU_FLASH_LAYOUT* layout, HX_UINT32 code, HX_UINT32* size) {
    if (layout == nullptr || code == 0) return false;
    // The second bound protects against a record that did not pass through
    // vnfuGetFlashLayoutTable.
    for (HX_UINT32 i = 0; i < layout->NumRegions && i < kVnfuLayoutCapacity; ++i) {
        if (layout->Region[i].Region == code) {
            if (size != nullptr) *size = layout->Region[i].Size;
            return true;
        }
    }
    return false;
}

HX_UINT32 vnfuMakeFlashRegionBuffer(void* context, HX_UINT32 deviceId, HX_UINT32 region, HX_UINT32* size,
                                    HX_UINT8** buffer) {
    // The outputs are cleared right after this test, so every later failure leaves a null buffer
    // and size 0, with nothing to free.
    if (size == nullptr || buffer == nullptr) return VNFU_STATUS_INVALID_PARAMETER;
    *buffer = nullptr;
    *size = 0;
    VNFU_DEVICE_ENTRY row;
    // Selecting by ID also sets the trace sink before the messages below are logged.
    if (vnfuSelectDevice(deviceId, &row) != VNFU_STATUS_SUCCESS) return VNFU_STATUS_UNKNOWN_DEVICE;
    HX_UINT32 status = 0;
    LayoutHolder layout(vnfuGetFlashLayoutTable(context, row, &status));
    if (layout.get() == nullptr) return status != 0 ? status : VNFU_STATUS_UNKNOWN;
    if (layout.get()->NumRegions == 0) return VNFU_STATUS_REGION_NOT_FOUND;
    for (HX_UINT32 i = 0; i < layout.get()->NumRegions; ++i) {
        const VNFU_FLASH_REGION& entry = layout.get()->Region[i];
        vnfuLog(VNFU_LOG_INFO, "vnfuMakeFlashRegionBuffer (pFLT->Region[x].Region=%x region=%x", entry.Region,
                region);
        // Code 0 marks an absent slot, so a request for 0 must match nothing instead of the first
        // absent one. The first entry with the code decides, even if its size is 0.
        if (entry.Region != region || region == 0) continue;
        // A region of no bytes is no region the library can use.
        if (entry.Size == 0) return VNFU_STATUS_REGION_NOT_FOUND;
        auto* memory = static_cast<HX_UINT8*>(CoreAllocZeroed(entry.Size));
        if (memory == nullptr) return VNFU_STATUS_NO_MEMORY;
        *size = entry.Size;
        *buffer = memory;
        return VNFU_STATUS_SUCCESS;
    }
    return VNFU_STATUS_REGION_NOT_FOUND;
}

HX_UINT32 vnfuReadFlashRegion(void* context, const VNFU_DEVICE_ENTRY& row, HX_UINT32 region, HX_UINT32 byteCount,
                              HX_UINT8* buffer) {
    if (row.readRegion == nullptr || buffer == nullptr) return VNFU_STATUS_INVALID_PARAMETER;
    // The callback's status is returned as it is, not mapped to a library status.
    return row.readRegion(context, region, byteCount, buffer);
}

HX_UINT32 getHBAOptionROMInfos(void* context, HX_UINT32 rowIndex, HX_UINT8* buffer, HX_UINT32 bufferSize,
                               HX_UINT32 region) {
    VNFU_DEVICE_ENTRY row;
    // Finding the row by index leaves the trace sink alone, unlike vnfuSelectDevice. It also
    // ensures a registered row, so readRegion can be called below without a null test.
    if (!vnfuDeviceAt(rowIndex, &row) || buffer == nullptr) return VNFU_STATUS_INVALID_PARAMETER;
    HX_UINT32 status = 0;
    LayoutHolder layout(vnfuGetFlashLayoutTable(context, row, &status));
    // The layout's own status is replaced by one general code here, whereas
    // vnfuMakeFlashRegionBuffer passes it on.
    if (layout.get() == nullptr) {
        vnfuLog(VNFU_LOG_ERROR, "getHBAOptionROMInfos: vnfuGetFlashLayoutTable() failed");
        return VNFU_STATUS_UNKNOWN;
    }
    const HX_UINT32 count = layout.get()->NumRegions;
    if (count == 0) {
        vnfuLog(VNFU_LOG_ERROR, "getHBAOptionROMInfos: No OptionROM Regions!");
        return VNFU_STATUS_FLASH_READ;
    }
    vnfuLog(VNFU_LOG_INFO, "getHBAOptionROMInfos: Number of Region Count: %d.", static_cast<int>(count));
    for (HX_UINT32 i = 0; i < count; ++i) {
        const VNFU_FLASH_REGION& entry = layout.get()->Region[i];
        vnfuLog(VNFU_LOG_INFO, "getHBAOptionROMInfos: Index=%d Region=0x%x Size=0x%x (%d)", static_cast<int>(i),
                entry.Region, entry.Size, static_cast<int>(entry.Size));
        // With region 0, or a code that is not listed, the loop just logs the entries and the
        // function ends in success.
        if (entry.Region != region || region == 0) continue;
        vnfuLog(VNFU_LOG_INFO, "getHBAOptionROMInfos: Found Region=0x%x Size=0x%x (%d)", entry.Region, entry.Size,
                static_cast<int>(entry.Size));
        // The caller's buffer holds bufferSize bytes; a larger region is
        // never read into it.
        if (entry.Size > bufferSize) {
            vnfuLog(VNFU_LOG_ERROR, "getHBAOptionROMInfos: Region=0x%x Size=0x%x larger than the buffer (0x%x)",
                    entry.Region, entry.Size, bufferSize);
            return VNFU_STATUS_INVALID_PARAMETER;
        }
        // Reads the region's size, not the buffer's, so bytes of the buffer after the region keep
        // what the caller had there. The loop then goes on and logs the remaining entries.
        if (row.readRegion(context, entry.Region, entry.Size, buffer) != 0) {
            vnfuLog(VNFU_LOG_ERROR, "getHBAOptionROMInfos: Unable to get Region Data!");
            return VNFU_STATUS_UNKNOWN;
        }
        vnfuLog(VNFU_LOG_INFO, "getHBAOptionROMInfos: Retrieve data completed successfully.");
    }
    return VNFU_STATUS_SUCCESS;
}

// ---- Locator, statuses, firmware version -------------------------------------------------

bool ValidateFLTLocator(const HX_UINT8* locator) {
    vnfuLog(VNFU_LOG_INFO, "ValidateFLTLocator: Enter..");
    if (locator == nullptr) return false;
    // The precision of 4 is needed because the signature has no terminator.
    vnfuLog(VNFU_LOG_INFO, "ValidateFLTLocator: fltds->signature=%.4s", reinterpret_cast<const char*>(locator));
    if (std::memcmp(locator, "VFLT", 4) != 0) {
        vnfuLog(VNFU_LOG_ERROR, "ValidateFLTLocator: Signature Match Failed!");
        return false;
    }
    // The sum takes in the signature: "VFLT" reads as 0x4656 and 0x544C, together 0x9AA2, so the
    // other six words must add up to 0x655E modulo 2^16.
    if (HLPR_RawSum16(locator, kFltLocatorSize / 2) != 0) {
        vnfuLog(VNFU_LOG_ERROR, "ValidateFLTLocator: Checksum Failed!");
        return false;
    }
    vnfuLog(VNFU_LOG_INFO, "ValidateFLTLocator: FLTDS OK!");
    return true;
}

HX_UINT32 vnfuRegionUpdateStatus(HX_UINT32 region, HX_UINT32 /*deviceId*/) {
    // Related codes share one status, such as the three VPD regions or both firmware regions, so
    // the status alone does not identify the region. Codes without a case, VNFU_REGION_MPI_FW for
    // one, give the unknown status.
    switch (region) {
        case VNFU_REGION_FC_FW: return VNFU_STATUS_FC_FW_REGION;
        case VNFU_REGION_FCOE_BOOT: return VNFU_STATUS_FCOE_BOOT_REGION;
        case VNFU_REGION_FC_VPD_0:
        case VNFU_REGION_FC_VPD_1:
        case VNFU_REGION_VPD: return VNFU_STATUS_VPD_REGION;
        case VNFU_REGION_NIC_BOOT: return VNFU_STATUS_NIC_BOOT_REGION;
        case VNFU_REGION_ISCSI_BOOT: return VNFU_STATUS_ISCSI_BOOT_REGION;
        case VNFU_REGION_CRBINIT: return VNFU_STATUS_CRBINIT_REGION;
        case VNFU_REGION_BOOTLOADER: return VNFU_STATUS_BOOT_REGION;
        case VNFU_REGION_PEGTUNE: return VNFU_STATUS_PEGTUNE_REGION;
        case VNFU_REGION_FW_B0:
        case VNFU_REGION_FW: return VNFU_STATUS_FW_REGION;
        case VNFU_REGION_FCOE_BOOT_GEN3: return VNFU_STATUS_FCOE_BOOT_REGION;
        case VNFU_REGION_MINIDUMP: return VNFU_STATUS_MINIDUMP_REGION;
        case VNFU_REGION_FCOE_FW: return VNFU_STATUS_FCOE_FW_REGION;
        case VNFU_REGION_RESET_SEQUENCE: return VNFU_STATUS_RESET_SEQ_REGION;
        default: return VNFU_STATUS_UNKNOWN;
    }
}

HX_UINT32 vnfuGetAdapterFWVersion(void* context, HX_UINT32 deviceId, HX_UINT32 chipRevision, HX_UINT32* major,
                                  HX_UINT32* minor, HX_UINT32* subminor) {
    if (major == nullptr || minor == nullptr || subminor == nullptr) return VNFU_STATUS_INVALID_PARAMETER;
    VNFU_DEVICE_ENTRY row;
    if (vnfuSelectDevice(deviceId, &row) != VNFU_STATUS_SUCCESS) return VNFU_STATUS_UNKNOWN_DEVICE;
    // A failing callback is not reported; the version is then looked up in flash instead.
    if (row.firmwareVersion != nullptr && row.firmwareVersion(context, major, minor, subminor) == 0) return 0;

    HX_UINT32 region = 0;
    // Merlin has no case here and ends in the not-found status, so its version can come only from
    // the callback.
    switch (vnfuFamilyOf(deviceId)) {
        case VnfuFamily::Harrier:
            // The chip revision matters for Harrier alone: 0x54 has its own region, 0x58 and
            // anything from 0x5C up use the common one, and others such as 0x56 are refused.
            if (chipRevision == 0x54) region = VNFU_REGION_FW_B0;
            else if (chipRevision == 0x58 || chipRevision >= 0x5C) region = VNFU_REGION_FW;
            else return VNFU_STATUS_REGION_NOT_FOUND;
            break;
        case VnfuFamily::Kestrel:
        case VnfuFamily::Osprey: region = VNFU_REGION_FW; break;
        default: return VNFU_STATUS_REGION_NOT_FOUND;
    }
    HX_UINT32 size = 0;
    HX_UINT8* buffer = nullptr;
    // The whole region is allocated and read, although only its second word is used. From here on
    // this function owns the buffer and has to free it on every way out.
    HX_UINT32 status = vnfuMakeFlashRegionBuffer(context, deviceId, region, &size, &buffer);
    if (status != 0) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuGetAdapterFWVersion: vnfuMakeFlashRegionBuffer(0x%x) failed with error %u",
                region, status);
        return status;
    }
    if (buffer == nullptr) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuGetAdapterFWVersion: vnfuMakeFlashRegionBuffer(0x%x) returned NULL buffer",
                region);
        return VNFU_STATUS_UNKNOWN;
    }
    // The version word takes up bytes 4 to 7, so a smaller region cannot hold it.
    if (size < 8) {
        vnfuLog(VNFU_LOG_ERROR,
                "vnfuGetAdapterFWVersion: vnfuMakeFlashRegionBuffer(0x%x) returned invalid buffer length=%u", region,
                size);
        CoreFree(buffer);
        return VNFU_STATUS_UNKNOWN;
    }
    status = vnfuReadFlashRegion(context, row, region, size, buffer);
    if (status != 0) {
        vnfuLog(VNFU_LOG_ERROR, "vnfuGetAdapterFWVersion: vnfuReadFlashRegion(0x%x) failed with error %u", region,
                status);
        CoreFree(buffer);
        return status;
    }
    // The low byte is major, the next minor and the upper half subminor: bytes 04 08 14 00 load as
    // 0x00140804 and give 4.8.20. FirmwareOk takes its version from the same offset, but only
    // three bytes of it.
    const HX_UINT32 word = LoadLe32(buffer, 4);
    *major = word & 0xFF;
    *minor = (word >> 8) & 0xFF;
    *subminor = word >> 16;
    CoreFree(buffer);
    return 0;
}

}  // namespace hxm
