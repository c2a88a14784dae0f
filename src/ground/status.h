// Status texts of the library codes.
#pragma once

#include <cstddef>

#include "hxm/hxm.h"

namespace hxm {

// Text of a library code from the table, or nullptr when the code is not in it.
const char* StatusTableText(HX_UINT32 status);

}  // namespace hxm
