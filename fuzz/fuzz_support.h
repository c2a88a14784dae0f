// Shared pieces of the fuzz targets: adapter-table entries that stand for an
// adapter of one model, so that checks judging data against the adapter run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ground/adapter_table.h"

namespace hxm::fuzz {

// Table entries 5, 6 and 7 stand for a first-series 0x6132, a 0x6110 and a
// later-series 0x6B42 board; entry 0 is not a table entry.
inline HX_UINT32 ModelEntry(std::uint8_t selector) {
    static const bool ready = [] {
        const HX_UINT32 models[] = {0x6132, 0x6110, 0x6B42};
        for (HX_UINT32 i = 0; i < 3; ++i) {
            ResetGlobalDeviceEntry(globalDevice[5 + i]);
            globalDevice[5 + i].hbaModel = models[i];
        }
        return true;
    }();
    (void)ready;
    static const HX_UINT32 handles[] = {5, 6, 7, 0};
    return handles[selector % 4];
}

}  // namespace hxm::fuzz
