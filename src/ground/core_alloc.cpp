// The library's allocation helpers.
#include "ground/core_alloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ground/trace.h"

namespace hxm {

namespace {

// The fill of uninitialised memory, as a 32-bit value and across a whole
// pointer, and the all-ones value of a pointer that was set to -1.
constexpr std::uintptr_t kFill32 = 0xCCCCCCCCu;
// Where pointers have 32 bits the cast cuts this to 0xCCCCCCCC, so both fill constants are equal
// there.
constexpr std::uintptr_t kFillWide = static_cast<std::uintptr_t>(0xCCCCCCCCCCCCCCCCull);
constexpr std::uintptr_t kOnes32 = 0xFFFFFFFFu;
constexpr std::uintptr_t kOnesWide = ~static_cast<std::uintptr_t>(0);

// Compares the address itself and never reads through it. Only an exact match counts: 0xCCCCCCD0,
// a fill value plus 4, is not recognised.
bool IsUninitialisedFill(const void* pointer) {
    const auto value = reinterpret_cast<std::uintptr_t>(pointer);
    return value == kFill32 || value == kFillWide;
}

bool IsAllOnes(const void* pointer) {
    const auto value = reinterpret_cast<std::uintptr_t>(pointer);
    return value == kOnes32 || value == kOnesWide;
}

}  // namespace

void* CoreAlloc(std::size_t size) {
    // malloc(0) may return null or a unique pointer depending on the C library; refusing zero here
    // gives one result everywhere.
    if (size == 0) {
        HXTRACE_ND(HX_TRACE_FAILURE, "**Attempted to allocate ZERO bytes - returning NULL...\n");
        return nullptr;
    }
    void* memory = std::malloc(size);
    if (memory == nullptr) {
        HXTRACE_ND(HX_TRACE_FAILURE, "**Attempted to allocate %d bytes failed - OUT OF MEMORY - returning NULL...\n",
                   static_cast<int>(size));
    }
    return memory;
}

void* CoreAllocZeroed(std::size_t size) {
    void* memory = CoreAlloc(size);
    // A zero size also skips the memset, since CoreAlloc has already returned null for it.
    if (memory != nullptr) std::memset(memory, 0, size);
    return memory;
}

// Takes the pointer by value, so the caller's variable still holds the old address afterwards and
// must not be used or freed again.
void CoreFree(void* pointer) {
    if (pointer == nullptr) {
        HXTRACE_ND(HX_TRACE_FAILURE, "CoreFree: Attempted to free NULL pointer...\n");
        return;
    }
    if (IsUninitialisedFill(pointer)) {
        HXTRACE_ND(HX_TRACE_FAILURE, "CoreFree: Attempted to free uninitialized pointer...\n");
        return;
    }
    std::free(pointer);
}

void CoreFreeAndClear(void** pointer) {
    // The outer pointer is tested first because the second test reads through it. After a
    // successful call *pointer is null, so a repeated call ends here with a trace line.
    if (pointer == nullptr || *pointer == nullptr) {
        HXTRACE_ND(HX_TRACE_FAILURE, "CoreFree: Attempted to free NULL pointer...\n");
        return;
    }
    // A refused value stays in *pointer unchanged; only the path through free sets it to null.
    if (IsUninitialisedFill(*pointer) || IsAllOnes(*pointer)) {
        HXTRACE_ND(HX_TRACE_FAILURE, "CoreFree: Attempted to free UnInitialized pointer...\n");
        return;
    }
    std::free(*pointer);
    *pointer = nullptr;
}

}  // namespace hxm
