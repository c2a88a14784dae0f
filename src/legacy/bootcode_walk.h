// Internals of the boot code chain walks shared by the file check and the
// rewrite passes.
#pragma once

#include <cstdint>

#include "legacy/bootcode_image.h"
#include "legacy/legacy_file.h"

namespace hxm {

struct ChainHeader {
    HX_UINT8 bytes[kBootcodeHeaderReadSize];
    HX_BOOTCODE_HDR_VALS values;
};

// Reads the header of the image at offset and gets its values; the image must
// also end inside the source. 0, kBootcodeNotHeader (traced under `who`) or
// HX_STATUS_INVALID_PARAMETER.
HX_UINT32 ReadChainImageHeader(HX_UINT32 handle, ChainSource& source, std::uint64_t offset, ChainHeader& header,
                               const char* who);

// The header chain check on any source.
HX_UINT32 ValidateChain(HX_UINT32 handle, ChainSource& source, HX_UINT32 offset);

}  // namespace hxm
