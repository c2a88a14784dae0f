// The allocation helpers: refused sizes and pointers are traced and never
// reach the allocator.
#include "ground/core_alloc.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/trace_capture.h"

// Under the address sanitizer a huge request must come back as null, as it
// does from the system allocator, instead of stopping the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace hxm {
namespace {

using test::TraceCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The helpers trace at level 256 only.
constexpr HX_UINT32 kFailureLinesOnly = HX_TRACE_EXACT_LEVEL | HX_TRACE_FAILURE;

const char kNullLine[] = "CoreFree: Attempted to free NULL pointer...\n";

void* PointerOf(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

TEST(CoreAlloc, ZeroBytesGiveNullAndTheirLine) {
    TraceCapture trace(kFailureLinesOnly);
    EXPECT_EQ(CoreAlloc(0), nullptr);
    EXPECT_EQ(CoreAllocZeroed(0), nullptr);
    EXPECT_THAT(trace.Lines(), ElementsAre("**Attempted to allocate ZERO bytes - returning NULL...\n",
                                           "**Attempted to allocate ZERO bytes - returning NULL...\n"));
}

TEST(CoreAlloc, OutOfMemoryGivesNullAndTheSize) {
    const std::size_t huge = std::numeric_limits<std::size_t>::max() - 4095;
    TraceCapture trace(kFailureLinesOnly);
    EXPECT_EQ(CoreAlloc(huge), nullptr);
    EXPECT_THAT(trace.Lines(),
                ElementsAre("**Attempted to allocate " + std::to_string(static_cast<int>(huge)) +
                            " bytes failed - OUT OF MEMORY - returning NULL...\n"));
}

TEST(CoreAlloc, ZeroedMemoryIsClearAndFreesWithoutALine) {
    TraceCapture trace(kFailureLinesOnly);
    for (std::size_t size : {1u, 64u, 70000u}) {
        auto* bytes = static_cast<unsigned char*>(CoreAllocZeroed(size));
        ASSERT_NE(bytes, nullptr);
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << "size " << size << " byte " << i;
        std::memset(bytes, 0xAB, size);  // dirty it so a reuse would show
        CoreFree(bytes);
    }
    EXPECT_THAT(trace.Lines(), IsEmpty());
}

struct RefusedPointer {
    const char* name;
    std::uintptr_t value;
    const char* freeLine;          // CoreFree
    const char* freeAndClearLine;  // CoreFreeAndClear
};

// None of these may reach the allocator: freeing them would crash.
const RefusedPointer kRefused[] = {
    {"null", 0, kNullLine, kNullLine},
    {"fill 0xCCCCCCCC", 0xCCCCCCCCu, "CoreFree: Attempted to free uninitialized pointer...\n",
     "CoreFree: Attempted to free UnInitialized pointer...\n"},
    {"fill across the pointer", static_cast<std::uintptr_t>(0xCCCCCCCCCCCCCCCCull),
     "CoreFree: Attempted to free uninitialized pointer...\n",
     "CoreFree: Attempted to free UnInitialized pointer...\n"},
    {"all ones, 32 bits", 0xFFFFFFFFu, nullptr, "CoreFree: Attempted to free UnInitialized pointer...\n"},
    {"all ones", ~static_cast<std::uintptr_t>(0), nullptr, "CoreFree: Attempted to free UnInitialized pointer...\n"},
};

TEST(CoreFree, RefusesNullAndUninitialisedPointers) {
    for (const RefusedPointer& c : kRefused) {
        if (c.freeLine == nullptr) continue;  // CoreFree has no all-ones check
        SCOPED_TRACE(c.name);
        TraceCapture trace(kFailureLinesOnly);
        CoreFree(PointerOf(c.value));
        EXPECT_THAT(trace.Lines(), ElementsAre(c.freeLine));
    }
}

TEST(CoreFreeAndClear, RefusesAndKeepsTheVariable) {
    for (const RefusedPointer& c : kRefused) {
        SCOPED_TRACE(c.name);
        TraceCapture trace(kFailureLinesOnly);
        void* variable = PointerOf(c.value);
        CoreFreeAndClear(&variable);
        EXPECT_EQ(variable, PointerOf(c.value));
        EXPECT_THAT(trace.Lines(), ElementsAre(c.freeAndClearLine));
    }
    TraceCapture trace(kFailureLinesOnly);
    CoreFreeAndClear(static_cast<void**>(nullptr));
    EXPECT_THAT(trace.Lines(), ElementsAre(kNullLine));
}

TEST(CoreFreeAndClear, FreesAndClearsTheVariable) {
    TraceCapture trace(kFailureLinesOnly);
    void* untyped = CoreAlloc(32);
    ASSERT_NE(untyped, nullptr);
    CoreFreeAndClear(&untyped);
    EXPECT_EQ(untyped, nullptr);

    auto* typed = static_cast<std::uint32_t*>(CoreAllocZeroed(16 * sizeof(std::uint32_t)));
    ASSERT_NE(typed, nullptr);
    CoreFreeAndClear(&typed);
    EXPECT_EQ(typed, nullptr);
    EXPECT_THAT(trace.Lines(), IsEmpty());

    // A second call on the cleared variable is refused, not a double free.
    TraceCapture again(kFailureLinesOnly);
    CoreFreeAndClear(&typed);
    EXPECT_THAT(again.Lines(), ElementsAre(kNullLine));
}

}  // namespace
}  // namespace hxm
