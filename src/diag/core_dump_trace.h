// The trace lines of a core dump's first block: the returned header, the
// first 32 data bytes and the whole block in rows of 32 bytes. The block is
// adapter memory and may hold CHAP secrets anywhere, so its data bytes are
// written masked ("**"); only the 16 header bytes are shown. Dump level only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hxm/hxm.h"

namespace hxm {

void TraceCoreDumpFirstBlock(HX_UINT32 handle, const std::uint8_t* header, const std::uint8_t* data,
                             std::size_t length);

}  // namespace hxm
