// Reading a flash image file whole for the update, validation and version
// exports.
#pragma once

#include <vector>

#include "hxm/hxm.h"

namespace hxm {

// Files larger than this are no flash image of these adapters.
inline constexpr std::size_t kFlashFileLimit = 64u << 20;

// 0; HX_STATUS_BAD_FILENAME ("unable to open file [%s]", "fseek failed on
// image [%s]", or too large); HX_STATUS_NO_MEMORY.
HX_UINT32 ReadFlashFile(HX_UINT32 handle, const char* fileName, std::vector<HX_UINT8>& bytes);

}  // namespace hxm
