// The DCBX settings of a port kept in its flash region: the region lookup,
// the read and the read-modify-write, and their two exports.
#include <cstring>

#include "config/dcbx_region.h"
#include "firmware/flash_layout.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/trace.h"

using namespace hxm;

namespace {

// Indexed by the physical port number, so port 2 uses slot 32. The port check in
// vnutil_GetDCBXPortRegion must match the length of this array.
constexpr HX_UINT32 kDcbxSlots[4] = {13, 31, 32, 33};

// False for a handle without a device, so a true answer also tells the callers that they may index
// globalDevice with the handle.
bool Gen2OrLater(HX_UINT32 handle) {
    const GlobalDevice* d = TableEntry(handle);
    return d != nullptr && vnutil_IsGen2OrLater(d->hbaModel);
}

}  // namespace

namespace hxm {

// Finds the flash region that holds the DCBX settings of the handle's port. Each output may be
// null, and none is written unless the lookup succeeds.
HX_UINT32 vnutil_GetDCBXPortRegion(HX_UINT32 handle, HX_UINT8* regionCode, HX_UINT32* size, HX_UINT32* start) {
    // This trace runs before the handle has been checked, hence the IsTableIndex guards around
    // globalDevice.
    HXTRACE(handle, HX_TRACE_INFO,
            "Enter: vnutil_GetDCBXPortRegion, isILDAPIMode=%d, isHybridMode=%d, FeatureMask1=0x%x\n",
            IsTableIndex(handle) ? static_cast<int>(globalDevice[handle].isILDAPIMode) : 0,
            IsTableIndex(handle) ? static_cast<int>(globalDevice[handle].isHybridMode) : 0, FeatureMask1.load());
    if (!Gen2OrLater(handle)) {
        HXTRACE(handle, HX_TRACE_ERROR, "Exit: vnutil_GetDCBXPortRegion, rc=0x%x\n", HX_STATUS_MODEL_NOT_SUPPORTED);
        return HX_STATUS_MODEL_NOT_SUPPORTED;
    }
    const HX_UINT32 port = globalDevice[handle].physicalPortNum;
    // Keeps the index into kDcbxSlots in range: ports 0 to 3 have a slot.
    if (port >= 4) return HX_STATUS_INVALID_PARAMETER;
    HX_FLT_ENTRY entry{};
    const HX_UINT32 status = GetGen2FlashLayoutEntry(handle, kDcbxSlots[port], &entry, false);
    if (status != 0) return status;
    // A layout without the region leaves the slot empty: its address 0 is
    // no place to read or write.
    if (entry.Start == 0 || entry.Size == 0) return HX_STATUS_FU_REGION_NOT_FOUND;
    if (regionCode != nullptr) *regionCode = entry.RegionCode;
    if (size != nullptr) *size = entry.Size;
    if (start != nullptr) *start = entry.Start;
    return 0;
}

// Reads the port's whole region into a scratch buffer and decodes it into the record. The record
// is not touched when the lookup, the allocation or the read fails.
HX_UINT32 vnutil_GetDCBXFlashConfig(HX_UINT32 handle, DCBX_CONFIG* record) {
    if (!Gen2OrLater(handle)) {
        HXTRACE(handle, HX_TRACE_ERROR, "Exit: vnutil_GetDCBXFlashConfig, rc=0x%x\n", HX_STATUS_MODEL_NOT_SUPPORTED);
        return HX_STATUS_MODEL_NOT_SUPPORTED;
    }
    if (record == nullptr) {
        HXTRACE(handle, HX_TRACE_ERROR, "Exit: vnutil_GetDCBXFlashConfig, Null Input Buffer rc=0x%x\n",
                HX_STATUS_INVALID_PARAMETER);
        return HX_STATUS_INVALID_PARAMETER;
    }
    HX_UINT8 code = 0;
    HX_UINT32 size = 0;
    if (const HX_UINT32 rc = vnutil_GetDCBXPortRegion(handle, &code, &size, nullptr); rc != 0) return rc;
    // The size comes from the flash layout and cannot be 0 here, because the lookup refuses an
    // empty region.
    ScratchBuffer region(size);
    if (!region) {
        HXTRACE(handle, HX_TRACE_ERROR, "Exit: vnutil_GetDCBXFlashConfig, Cannot Allocate Buffer rc=0x%x\n",
                HX_STATUS_NO_MEMORY);
        return HX_STATUS_NO_MEMORY;
    }
    if (const HX_UINT32 rc = vnutil_GetFlashRegion(handle, code, size, 0, false, region.data()); rc != 0) {
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetDCBXFlashConfig() : vnutil_GetFlashRegion(0x%x) failed with error %u\n",
                code, rc);
        return rc;
    }
    if (size < kDcbxRegionMinSize) {
        HXTRACE(handle, HX_TRACE_ERROR, "kxGetDCBXConfig() : kxGetFlashRegion(0x%x) failed - buf too small %u bytes\n",
                code, size);
        return 0;
    }
    // Reached with at least kDcbxRegionMinSize bytes in the buffer, which the decoding relies on
    // as it is given no length.
    DecodeDcbxRegion(handle, globalDevice[handle].hbaModel, region.data(), record);
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_GetDCBXFlashConfig, rc=0x%x\n", 0u);
    return 0;
}

// Reads the region, changes the settings in the buffer and writes the region back whole, so the
// bytes that EncodeDcbxRegion leaves alone return to flash as they were read.
HX_UINT32 vnutil_SetDCBXFlashConfig(HX_UINT32 handle, const DCBX_CONFIG* record) {
    if (!Gen2OrLater(handle)) {
        HXTRACE(handle, HX_TRACE_ERROR, "Exit: vnutil_SetDCBXFlashConfig, rc=0x%x\n", HX_STATUS_MODEL_NOT_SUPPORTED);
        return HX_STATUS_MODEL_NOT_SUPPORTED;
    }
    if (record == nullptr) {
        HXTRACE(handle, HX_TRACE_ERROR, "Exit: vnutil_SetDCBXFlashConfig, Null Input Buffer rc=0x%x\n",
                HX_STATUS_INVALID_PARAMETER);
        return HX_STATUS_INVALID_PARAMETER;
    }
    const HX_UINT32 model = globalDevice[handle].hbaModel;
    HX_UINT8 code = 0;
    HX_UINT32 size = 0;
    if (const HX_UINT32 rc = vnutil_GetDCBXPortRegion(handle, &code, &size, nullptr); rc != 0) return rc;
    ScratchBuffer region(size);
    if (!region) {
        HXTRACE(handle, HX_TRACE_ERROR, "Exit: vnutil_SetDCBXFlashConfig, Cannot Allocate Buffer rc=0x%x\n",
                HX_STATUS_NO_MEMORY);
        return HX_STATUS_NO_MEMORY;
    }
    // The status is kept and tested after the bandwidth check, so on a 6B42 a wrong total is
    // reported even when the read failed too.
    const HX_UINT32 readStatus = vnutil_GetFlashRegion(handle, code, size, 0, false, region.data());
    if (model == HX_MODEL_6B42) {
        // Compared as whole numbers: a sum that wraps to 100 is no total.
        const std::uint64_t total =
            static_cast<std::uint64_t>(record->RemainingBandwidth) + static_cast<std::uint64_t>(record->Bandwidth);
        // Applies to this model alone: 60 and 40 pass, as do 0 and 0, while 50 and 40 make 90 and
        // are refused before anything is written.
        if (total != 100 && total != 0) {
            HXTRACE(handle, HX_TRACE_ERROR, "Exit: vnutil_SetDCBXFlashConfig, Invalid Input Data BW Total, rc=0x%x\n",
                    HX_STATUS_INVALID_PARAMETER);
            return HX_STATUS_INVALID_PARAMETER;
        }
    }
    // Must come before the encoding: after a failed read the buffer does not hold the region's
    // contents, and writing it back would replace settings that were never read.
    if (readStatus != 0) {
        HXTRACE(handle, HX_TRACE_ERROR, "vnutil_GetDCBXFlashConfig() : vnutil_GetFlashRegion(0x%x) failed with error %u\n",
                code, readStatus);
        return readStatus;
    }
    if (size < kDcbxRegionMinSize) {
        // The settings cannot be stored: that is a failure, not a success.
        HXTRACE(handle, HX_TRACE_ERROR, "kxSetDCBXConfig() : kxGetFlashRegion(0x%x) failed - buf too small %u bytes\n",
                code, size);
        return HX_STATUS_DATA_UNDERRUN;
    }
    // A false result ends the call with status 0 and without a flash write.
    if (!EncodeDcbxRegion(model, *record, region.data())) return 0;
    // Writes the same range that was read, from offset 0 over the full region size.
    const HX_UINT32 writeStatus = vnutil_setFlashRegion(handle, code, size, 0, false, region.data());
    if (writeStatus != 0) {
        // On this model the caller gets a fixed status in place of the write's own, and the trace
        // line shows that fixed status too. Other models pass writeStatus through unchanged.
        if (model == HX_MODEL_6B42) {
            HXTRACE(handle, HX_TRACE_ERROR,
                    "kxSetDCBXConfig: Error Writing DCBX Region( x%X, %ubytes  ) failed with error %u\n", code, size,
                    HX_STATUS_GET_PASSTHRU_FAILED);
            return HX_STATUS_GET_PASSTHRU_FAILED;
        }
        HXTRACE(handle, HX_TRACE_ERROR,
                "kxSetDCBXConfig: vn_harrier_write_flash_region( x%X, %ubytes  ) failed with error %u\n", code, size,
                writeStatus);
    }
    return writeStatus;
}

}  // namespace hxm

// Takes the lock and traces the entry in separate steps, where the CHAP exports use f.Begin. The
// null check comes before the lock, so that path returns with nothing to release.
HXM_API HX_UINT32 HXM_CALL HXGetiDCBXConfig(HX_UINT32 handle, DCBX_CONFIG* config) {
    HX_EXPORT_FRAME(f, "HXGetiDCBXConfig", handle);
    if (config == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXGetiDCBXConfig: Null Input Buffer\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    if (auto rc = f.Lock(); rc) {
        f.Trace(HX_TRACE_ERROR, "HXGetiDCBXConfig: Cannot reserve mutex\n");
        return rc;
    }
    f.Enter();
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    // Cleared once the handle is accepted, so when the read fails the caller finds zeros and not
    // its old contents.
    std::memset(config, 0, sizeof *config);
    const HX_UINT32 status = vnutil_GetDCBXFlashConfig(handle, config);
    // The lock covers the flash access; the closing trace needs just the local status and runs
    // after the release.
    f.Unlock();
    f.Trace(HX_TRACE_INFO, "HXGetiDCBXConfig: rc=x0%x\n", status);
    return status;
}

// Follows the same order of null check, lock and handle check as HXGetiDCBXConfig. The caller's
// settings are passed on as const and stay unchanged.
HXM_API HX_UINT32 HXM_CALL HXSetiDCBXConfig(HX_UINT32 handle, DCBX_CONFIG* config) {
    HX_EXPORT_FRAME(f, "HXSetiDCBXConfig", handle);
    if (config == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXSetiDCBXEnabled: Null Input Buffer\n");
        return HX_STATUS_INVALID_PARAMETER;
    }
    if (auto rc = f.Lock(); rc) {
        f.Trace(HX_TRACE_ERROR, "HXSetiDCBXEnabled: Cannot reserve mutex\n");
        return rc;
    }
    f.Enter();
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    // The read and the write back happen under one hold of the lock, so another export that takes
    // the same lock cannot change the region between them.
    const HX_UINT32 status = vnutil_SetDCBXFlashConfig(handle, config);
    f.Unlock();
    f.Trace(HX_TRACE_INFO, "HXSetiDCBXConfig: rc=x0%x\n", status);
    return status;
}
