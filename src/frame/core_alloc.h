// The library's allocation helpers: traced, never throwing.
#pragma once

#include <cstddef>

namespace hxm {

// nullptr (traced) for size 0 or when memory runs out.
void* CoreAlloc(std::size_t size);
void* CoreAllocZeroed(std::size_t size);
// Traces and ignores null and uninitialised (0xCCCCCCCC) pointers.
void CoreFree(void* pointer);
// Frees *pointer and sets it to null; traces null, 0xCCCCCCCC and all-ones.
void CoreFreeAndClear(void** pointer);

}  // namespace hxm
