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

// CoreFreeAndClear for a pointer variable of any object type.
template <typename T>
void CoreFreeAndClear(T** pointer) {
    if (pointer == nullptr) {
        CoreFreeAndClear(static_cast<void**>(nullptr));
        return;
    }
    void* value = *pointer;
    CoreFreeAndClear(&value);
    *pointer = static_cast<T*>(value);
}

}  // namespace hxm
