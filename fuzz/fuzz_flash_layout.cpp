// The adapter's flash layout table as it lies in flash: its entries filled
// into the slots of both series' region lists, and every filled slot within
// the flash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "firmware/flash_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hxm;
    // The table's list follows its 8-byte header in one 4 KB sector.
    if (size > 4096 - 8) size = 4096 - 8;
    for (const HX_UINT8* list : {Gen2RegionList, Gen3RegionList}) {
        HX_FLT_ENTRY slots[kFltSlots];
        std::memset(slots, 0, sizeof slots);
        const FlashLayoutFill fill = FillFlashLayoutSlots(data, size, list, slots);
        if (!fill.ok) continue;
        for (const HX_FLT_ENTRY& slot : slots) {
            if (slot.Size == 0) continue;
            // What the walk lets through is a region inside the flash.
            if (slot.Start >= (1u << 24) || static_cast<std::uint64_t>(slot.Start) + slot.Size > (1u << 24) ||
                slot.End != slot.Start + slot.Size - 1)
                __builtin_trap();
        }
    }
    return 0;
}
