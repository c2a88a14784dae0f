/*
 * Connects the flash image library to the adapters by registering rows that all carry the same
 * five callbacks. The rows hold no adapter state: the flash and version callbacks take the handle
 * from the context passed with each call, while log lines come without one. Adapter statuses are
 * reduced to the library's success or unknown, so the detail has to be traced before it is
 * dropped. The layout callback is also called directly to find a chip revision, which needs no
 * registered row.
 */
#include "flash/vnfu_iscsi_update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "firmware/flash_layout.h"
#include "ground/trace.h"
#include "hxm/hxm_props.h"
#include "vnfu/vnfu_status.h"

namespace hxm {

namespace {

// The glue's own "no adapter" device: the trace's current adapter stands for it.
constexpr HX_UINT32 kCurrentTraceDevice = HX_STATUS_INVALID_HANDLE;
constexpr std::size_t kLogCopyMax = 511;

// Copies the first 32-bit word, so a context must start with the handle, as VNFU_ISCSI_CONTEXT
// does.
bool HandleOf(void* context, HX_UINT32* handle) {
    if (context == nullptr) return false;
    std::memcpy(handle, context, sizeof *handle);
    return true;
}

}  // namespace

HX_UINT32 vnfuISCSITraceLevel(HX_UINT32 libraryLevel) {
    switch (libraryLevel) {
        case VNFU_LOG_FLOW:
        case VNFU_LOG_INFO: return HX_TRACE_INFO;
        case VNFU_LOG_WARNING: return HX_TRACE_WARNING;
        case VNFU_LOG_FAILURE: return HX_TRACE_FAILURE;
        case VNFU_LOG_ERROR: return HX_TRACE_ERROR;
        default: return 0;
    }
}

void vnfuISCSILogMessage(HX_UINT32 level, const char* text) {
    const HX_UINT32 mask = vnfuISCSITraceLevel(level);
    if (mask == 0 || text == nullptr) return;
    char copy[kLogCopyMax + 1];
    // Longer messages are cut to 511 characters, which leaves room for the terminator in the
    // 512-byte copy.
    std::size_t length = strnlen(text, kLogCopyMax);
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
    // stands.
    HXTRACE(kCurrentTraceDevice, mask, "%s", copy);
    HXTRACE(kCurrentTraceDevice, mask, "\n");
}

HX_UINT32 vnfuISCSIReadFlashRegion(void* context, HX_UINT32 region, HX_UINT32 byteCount, HX_UINT8* buffer) {
    HX_UINT32 handle = 0;
    if (!HandleOf(context, &handle) || region > 0xFF) return VNFU_STATUS_UNKNOWN;
    HX_UINT32 status = vnutil_GetFlashRegion(handle, static_cast<HX_UINT8>(region), byteCount, 0, false, buffer);
    return status == 0 ? VNFU_STATUS_SUCCESS : VNFU_STATUS_UNKNOWN;
}

HX_UINT32 vnfuISCSIWriteFlashRegion(void* context, HX_UINT32 region, HX_UINT32 byteCount, const HX_UINT8* buffer) {
    HX_UINT32 handle = 0;
    // Region codes are 8 bits wide on the adapter side. Without this test the cast would turn
    // 0x109 into 0x09 and the write would hit another region.
    if (!HandleOf(context, &handle) || region > 0xFF) return VNFU_STATUS_UNKNOWN;
    HX_UINT32 status = vnutil_setFlashRegion(handle, static_cast<HX_UINT8>(region), byteCount, 0, false, buffer);
    if (status == 0) return VNFU_STATUS_SUCCESS;
    HXTRACE(handle, HX_TRACE_ERROR,
            "vnfuISCSIWriteFlashRegion: ***Error: Unable to Update Flash, Region=0x%x, Buff Size=0x%x, "
            "ReturnCode=0x%X, ErrorMessage=%s\n",
            region, byteCount, status, HXGetErrorStringiSCSI(status));
    return VNFU_STATUS_UNKNOWN;
}

HX_UINT32 vnfuISCSIGetFlashLayoutTable(void* context, VNFU_FLASH_LAYOUT** layout, HX_UINT32* size) {
    if (layout == nullptr || size == nullptr) return VNFU_STATUS_UNKNOWN;
    *layout = nullptr;
    *size = 0;
    HX_UINT32 handle = 0;
    if (!HandleOf(context, &handle)) return VNFU_STATUS_UNKNOWN;
    HX_FLT_ENTRY slots[kFltSlots] = {};
    HX_UINT32 count = 0;
    if (GetGen2FlashLayoutTable(handle, sizeof slots, slots, &count, false) != 0) return VNFU_STATUS_UNKNOWN;
    // The cache counts as loaded when slot 0 has a start address; an
    // adapter whose table could not be read has none.
    if (count == 0 || slots[0].Start == 0) return VNFU_STATUS_UNKNOWN;
    // On success the record passes to the caller, who releases it with vnfuFreeFlashLayout.
    VNFU_FLASH_LAYOUT* record = vnfuAllocFlashLayout();
    if (record == nullptr) {
        HXTRACE(handle, HX_TRACE_ERROR,
                "vnfuISCSIGetFlashLayoutTable: ***Error: Unable to allocate memory or NULL FLT data\n");
        return VNFU_STATUS_UNKNOWN;
    }
    for (HX_UINT32 i = 0; i < count && i < kVnfuLayoutCapacity; ++i) {
        record->Region[i].Region = slots[i].RegionCode;
        // A slot with region code 0 keeps its place in the list but reports no size, whatever the
        // table says.
        record->Region[i].Size = slots[i].RegionCode == 0 ? 0 : slots[i].Size;
    }
    // Regions the slot lists cannot hold follow, when the adapter has them.
    HX_UINT32 total = std::min<HX_UINT32>(count, kVnfuLayoutCapacity);
    // Each region found is appended behind the slots; when the record is full it is left out
    // without an error.
    for (HX_UINT8 code : {HX_UINT8{0xA3}, HX_UINT8{0xB1}}) {
        HX_FLT_ENTRY extra{};
        if (total < kVnfuLayoutCapacity && vnutil_FindUnslottedRegion(handle, code, &extra) == 0) {
            record->Region[total].Region = extra.RegionCode;
            record->Region[total].Size = extra.Size;
            ++total;
        }
    }
    vnfuSetLayoutCount(record, total);
    *layout = record;
    *size = record->TotalSize;
    return VNFU_STATUS_SUCCESS;
}

HX_UINT32 vnfuISCSIGetFirmwareVersion(void* context, HX_UINT32* major, HX_UINT32* minor, HX_UINT32* subminor) {
    HX_UINT32 handle = 0;
    if (!HandleOf(context, &handle) || major == nullptr || minor == nullptr || subminor == nullptr) {
        return VNFU_STATUS_UNKNOWN;
    }
    HX_PORTAL_PROPERTY portal{};
    if (HXGetHbaDevicePortalPropertyiSCSI(handle, 0, &portal) != 0) return VNFU_STATUS_UNKNOWN;
    // The terminator is forced because sscanf would read on past a field that is filled to the
    // end.
    portal.FWVersionText[sizeof portal.FWVersionText - 1] = '\0';
    unsigned a = 0, b = 0, c = 0;
    // "4.16.51" gives 4, 16 and 51; "4.16" yields only two numbers and fails, with the caller's
    // values untouched.
    if (std::sscanf(portal.FWVersionText, "%u.%u.%u", &a, &b, &c) != 3) return VNFU_STATUS_UNKNOWN;
    *major = a;
    *minor = b;
    *subminor = c;
    return VNFU_STATUS_SUCCESS;
}

// Can be called before each library operation, as the exports do, because rows already present are
// not added again.
void vnfuISCSIRegisterDevices() {
    for (HX_UINT32 deviceId : kVnfuIscsiDeviceIds) {
        VNFU_DEVICE_ENTRY row;
        row.deviceId = deviceId;
        row.readRegion = &vnfuISCSIReadFlashRegion;
        row.writeRegion = &vnfuISCSIWriteFlashRegion;
        row.getLayout = &vnfuISCSIGetFlashLayoutTable;
        row.trace = &vnfuISCSILogMessage;
        row.firmwareVersion = &vnfuISCSIGetFirmwareVersion;
        vnfuRegisterDevice(row);
    }
}

}  // namespace hxm
