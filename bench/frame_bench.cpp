// The frame's fixed costs: status texts, a trace line to a file, and the
// access mutex taken and released.
#include <string>

#include <benchmark/benchmark.h>

#include "ground/trace.h"
#include "hxm/hxm.h"
#include "osdep/osd.h"
#include "support/sim_fixture.h"

namespace hxm::bench {
namespace {

// These loops time single library primitives without opening an adapter, so no driver request is
// part of the figures. Trace settings outlast a call, so the benchmark that turns tracing on also
// turns it off.
void BM_StatusTextOfTableCode(benchmark::State& state) {
    HX_UINT32 code = 0x20000064;
    for (auto _ : state) benchmark::DoNotOptimize(HXGetErrorStringiSCSI(code));
}
BENCHMARK(BM_StatusTextOfTableCode);

void BM_StatusTextOfOsError(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(HXGetErrorStringiSCSI(5));
}
BENCHMARK(BM_StatusTextOfOsError);

void BM_TraceLineToFile(benchmark::State& state) {
    test::TempDir dir("hxm_bench_trace");
    std::string file = (dir.path() / "trace.log").string();
    // Argument 1 adds the no-flush flag, so the two runs differ in that flag alone.
    const HX_UINT32 flags = state.range(0) != 0 ? (HX_TRACE_INFO | HX_TRACE_NO_FLUSH) : HX_TRACE_INFO;
    if (HXEnableDebugTraceiSCSI(file.data(), nullptr, 0, flags) != 0) {
        state.SkipWithError("cannot open the trace file");
        return;
    }
    for (auto _ : state) HXTRACE(1, HX_TRACE_INFO, "Exit: HXGetDDBEntry, rc = %#x\n", 0u);
    // Tracing stops before dir goes out of scope, while the log file's directory still exists.
    HXEnableDebugTraceiSCSI(nullptr, nullptr, 0, 0);
}
BENCHMARK(BM_TraceLineToFile)->Arg(0)->Arg(1)->ArgName("noFlush");

void BM_TraceLineFiltered(benchmark::State& state) {
    for (auto _ : state) HXTRACE(1, HX_TRACE_DATA, "filtered %d\n", 1);
}
BENCHMARK(BM_TraceLineFiltered);

void BM_AccessMutexLockUnlock(benchmark::State& state) {
    OsdMutex* mutex = OSD_AccessMutex();
    for (auto _ : state) {
        // A failed lock leaves the loop before the unlock, so the mutex is released just when it
        // was taken.
        if (LockiHXMAccessMutex(mutex, kAccessMutexTimeoutMs) != 0) {
            state.SkipWithError("mutex unavailable");
            break;
        }
        UnlockiHXMAccessMutex(mutex);
    }
}
BENCHMARK(BM_AccessMutexLockUnlock);

}  // namespace
}  // namespace hxm::bench
