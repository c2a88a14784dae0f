// HXTestNVRAMFlashWrite: reads flash regions and writes them back unchanged.
#include <cstdint>

#include "firmware/flash_layout.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/trace.h"
#include "hxm/hxm.h"

namespace hxm {
namespace {

// Exercises the flash path on a live adapter by reading regions and writing the same bytes back.
// The export takes the lock, checks region code, handle and model in that order, then fetches the
// layout table and walks its slots. Each chosen slot is read in full into a scratch buffer before
// its write starts. Region code 0 chooses every slot that is not empty.
constexpr HX_UINT32 kMaxRegionCode = 254;

// Reads one region and writes the same bytes back; the result of the step.
HX_UINT32 RewriteRegion(ExportFrame& f, const HX_FLT_ENTRY& slot) {
    const HX_UINT32 handle = f.Handle();
    ScratchBuffer data(slot.Size);
    if (!data) {
        f.Trace(HX_TRACE_INFO, "HXTestNVRAMFlashWrite: malloc error\n");
        return HX_STATUS_NO_MEMORY;
    }
    // The buffer and the request both take the slot's size, while the address comes from a fresh
    // lookup by region code inside the call.
    HX_UINT32 rc = vnutil_GetFlashRegion(handle, slot.RegionCode, slot.Size, 0, false, data.data());
    if (rc != 0) {
        f.Trace(HX_TRACE_INFO,
                "HXTestNVRAMFlashWrite: Unable to Read Flash, Region=0x%x, Buff Size=0x%x, ReturnCode=0x%X, "
                "ErrorMessage=%s\n",
                slot.RegionCode, slot.Size, rc, HXGetErrorStringiSCSI(rc));
        // The read's own status goes only to the trace, and callers see this fixed code. Returning
        // here also keeps a partly filled buffer from being written to flash.
        return HX_STATUS_GET_PASSTHRU_FAILED;
    }
    f.Trace(HX_TRACE_INFO, "HXTestNVRAMFlashWrite: vnutil_GetFlashRegion()   SUCCESS, Region=0x%x, Buff Size=0x%x\n",
            slot.RegionCode, slot.Size);
    // Same code, size and offset as the read, so the bytes return to where they came from. A
    // failure's status is passed on as it is.
    rc = vnutil_setFlashRegion(handle, slot.RegionCode, slot.Size, 0, false, data.data());
    if (rc == 0) {
        f.Trace(HX_TRACE_INFO, "HXTestNVRAMFlashWrite:   vnutil_setFlashRegion() SUCCESS, Region=0x%x, Buff Size=0x%x\n",
                slot.RegionCode, slot.Size);
    } else {
        f.Trace(HX_TRACE_INFO,
                "HXTestNVRAMFlashWrite: Unable to Update Flash, Region=0x%x, Buff Size=0x%x, ReturnCode=0x%X, "
                "ErrorMessage=%s\n",
                slot.RegionCode, slot.Size, rc, HXGetErrorStringiSCSI(rc));
    }
    return rc;
}

HX_UINT32 RewriteRegions(ExportFrame& f, HX_UINT32 regionCode) {
    const HX_UINT32 handle = f.Handle();
    // Room for kFltSlots entries, the capacity handed to the table call; the loop below goes by
    // the count it returns.
    ScratchBuffer table(sizeof(HX_FLT_ENTRY) * kFltSlots);
    if (!table) {
        f.Trace(HX_TRACE_INFO, "HXTestNVRAMFlashWrite: malloc error\n");
        return HX_STATUS_NO_MEMORY;
    }
    auto* slots = reinterpret_cast<HX_FLT_ENTRY*>(table.data());
    HX_UINT32 count = 0;
    HX_UINT32 result = GetGen2FlashLayoutTable(handle, static_cast<HX_UINT32>(table.size()), slots, &count, true);
    if (result != 0) {
        f.Trace(HX_TRACE_INFO, "HXTestNVRAMFlashWrite: Get FLT failed with error %u\n", result);
        return result;
    }
    for (HX_UINT32 i = 0; i < count; ++i) {
        const HX_FLT_ENTRY slot = slots[i];
        // With a code given, each slot of another region takes this branch and is passed over. The
        // loop does not stop at a match, so a code held by two slots is rewritten twice.
        if (regionCode != 0 && regionCode != slot.RegionCode) {
            f.Trace(HX_TRACE_INFO, "HXTestNVRAMFlashWrite: Totally unexpected error finding Region by regionIndex=%u\n",
                    i);
            continue;
        }
        // An unused or empty slot holds nothing to rewrite.
        if (slot.Size == 0) continue;
        if (slot.RegionCode == kRegionChap) {
            ScopedDataDumpOff secrets;  // CHAP secrets stay out of the trace
            result = RewriteRegion(f, slot);
        } else {
            result = RewriteRegion(f, slot);
        }
    }
    return result;
}

}  // namespace
}  // namespace hxm

extern "C" HXM_API HX_UINT32 HXM_CALL HXTestNVRAMFlashWrite(HX_UINT32 handle, HX_UINT32 regionCode) {
    using namespace hxm;
    HX_EXPORT_FRAME(f, "HXTestNVRAMFlashWrite", handle);
    f.Enter();
    // A failed lock returns directly; from here on each return goes through Leave or Exit.
    if (const HX_UINT32 rc = f.Lock(); rc != 0) return rc;
    // Refuses 255 and everything above it, so a code that passes fits the 8-bit region code.
    if (regionCode > kMaxRegionCode) {
        f.Trace(HX_TRACE_INFO, "HXTestNVRAMFlashWrite: region=0xFF not supported YET..\n");
        return f.Leave(HX_STATUS_NOT_SUPPORTED);
    }
    // Must come before the model check, which reads through the frame's device.
    if (!f.CheckHandle()) return f.Leave(HX_STATUS_INVALID_HANDLE);
    if (!vnutil_IsGen2OrLater(f.Device()->hbaModel)) {
        f.Trace(HX_TRACE_INFO, "HXTestNVRAMFlashWrite: not supported prior to harrier\n");
        return f.Leave(HX_STATUS_MODEL_NOT_SUPPORTED);
    }
    const HX_UINT32 result = RewriteRegions(f, regionCode);
    return f.Exit(result, "Exit: HXTestNVRAMFlashWrite\n");
}
