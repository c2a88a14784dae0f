// The NVRAM and flash dump of an adapter into a file: first-series adapters
// their NVRAM and data areas in a fixed layout per model, later ones their
// raw flash between two addresses.
#pragma once

#include "hxm/hxm.h"

namespace hxm {

// Dumps the adapter behind handle into fileName; on later-series adapters
// raw flash from start up to end (inclusive, cut to whole 4-byte words; both
// zero: 512 chunks of 32 KiB from 0). Takes the access mutex for the area
// reads and leaves it free for 500 ms after every tenth raw flash chunk.
HX_UINT32 vnutil_DumpNVRAMFlashDetail(HX_UINT32 handle, const char* fileName, HX_UINT32 start, HX_UINT32 end,
                                      HX_DUMP_PROGRESS_FN progress = nullptr, void* context = nullptr);

// The other port of a two-port first-series board: the entry after handle
// when its serial number is the same, else the one before; 0 when neither
// is an open adapter of that board.
HX_UINT32 DumpPartnerPort(HX_UINT32 handle);

}  // namespace hxm
