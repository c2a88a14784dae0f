// The table of library status codes with their constant names and texts.
#pragma once

#include <cstddef>

#include "hxm/hxm.h"

namespace hxm {

struct StatusEntry {
    HX_UINT32 code;
    const char* name;
    const char* text;
};

// Sorted by code.
extern const StatusEntry kStatusTable[];
extern const std::size_t kStatusTableSize;

}  // namespace hxm
