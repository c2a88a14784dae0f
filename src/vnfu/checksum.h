// Word sums of image tables and components.
#pragma once

#include "hxm/hxm.h"

namespace hxm {

// The two's complement of the sum of `words` little-endian 16-bit words: 0
// when the words, checksum word included, sum to 0.
HX_UINT16 HLPR_Sum16(const void* buffer, HX_UINT32 words);
// The same over little-endian 32-bit words.
HX_UINT32 vnfuHLPR_Sum32(const void* buffer, HX_UINT32 words);
// The plain 16-bit sum of `words` little-endian words (locator records).
HX_UINT16 HLPR_RawSum16(const void* buffer, HX_UINT32 words);

// The untraced sums behind the above, for loops over large components.
HX_UINT16 RawWordSum16(const void* buffer, HX_UINT32 words);
HX_UINT32 RawWordSum32(const void* buffer, HX_UINT32 words);

}  // namespace hxm
