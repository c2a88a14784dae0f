// Reading flash: raw 16 KB and 32 KB data passthru reads, and a whole region
// read in 16 KB chunks, on a simulated Gen2 adapter.
#include <vector>

#include "bench/bench_support.h"
#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "osdep/osd_hooks.h"

namespace hxm::bench {
namespace {

void BM_RawFlashRead(benchmark::State& state) {
    OpenAdapter adapter(false);
    if (!adapter.Ready(state)) return;
    const auto length = static_cast<HX_UINT32>(state.range(0));
    std::vector<std::uint8_t> buffer(length);
    for (auto _ : state) {
        const HX_UINT32 rc = GetDataPassthru(adapter.handle(), HX_DATA_RAW_FLASH, length, 0, 0x10000, buffer.data());
        if (rc != 0) {
            state.SkipWithError(HXGetErrorStringiSCSI(rc));
            break;
        }
        adapter.sim().ClearJournal();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_RawFlashRead)->Arg(16384)->Arg(32768);

// The target-entry region 0x6A of a Gen2 board (512 KB): 32 chunked reads.
void BM_RegionRead(benchmark::State& state) {
    OpenAdapter adapter(false);
    if (!adapter.Ready(state)) return;
    HX_FLT_ENTRY entry{};
    const HX_UINT32 slot = FindFlashLayoutSlot(adapter.handle(), 0x6A);
    if (GetGen2FlashLayoutEntry(adapter.handle(), slot, &entry, false) != 0 || entry.Size == 0) {
        state.SkipWithError("no region 0x6A");
        return;
    }
    const HX_UINT32 size = entry.Size;
    std::vector<std::uint8_t> buffer(size);
    for (auto _ : state) {
        const HX_UINT32 rc = vnutil_GetFlashRegion(adapter.handle(), 0x6A, size, 0, false, buffer.data());
        if (rc != 0) {
            state.SkipWithError(HXGetErrorStringiSCSI(rc));
            break;
        }
        adapter.sim().ClearJournal();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_RegionRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hxm::bench
