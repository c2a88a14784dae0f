// A whole flash update of a simulated Gen2 adapter on the virtual clock,
// next to the sum of the pauses the update makes by design (2 s after each
// region, 1 s after the region loop): the time it takes beyond them is the
// library's and the simulated adapter's own work.
#include <chrono>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "osdep/osd_hooks.h"
#include "sim/image/flash_file.h"

namespace hxm::bench {
namespace {

void BM_WholeFlashUpdate(benchmark::State& state) {
    OpenAdapter adapter(false);
    if (!adapter.Ready(state)) return;
    HX_API_FEATURES features{};
    HXIGetAPIFeatures(&features);
    const HX_UINT32 saved = features.featureMask2;
    features.featureMask2 |= 0x2;
    HXISetAPIFeatures(&features);
    std::string error;
    const auto file = hxsim::image::BuildFlashFile({{"family", "harrier"}}, error);
    if (!file) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string path = (adapter.sim().stateDir() / "bench-image.bin").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file->bytes.data()), static_cast<std::streamsize>(file->bytes.size()));
    hxm_osd_use_virtual_clock(1, 1'700'000'000'000ull);
    // Seven regions written, then the loop's pause.
    const double pausesMs = 7 * 2000.0 + 1000.0;
    double virtualMs = 0, wallMs = 0;
    for (auto _ : state) {
        const std::uint64_t slept = hxm_osd_virtual_slept_ms();
        const auto start = std::chrono::steady_clock::now();
        const HX_UINT32 rc = HXUpdateiSCSIFWv2(adapter.handle(), path.c_str(), HX_UPDATE_FIRMWARE, nullptr);
        const auto wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (rc != 0) {
            state.SkipWithError(HXGetErrorStringiSCSI(rc));
            break;
        }
        virtualMs += static_cast<double>(hxm_osd_virtual_slept_ms() - slept);
        wallMs += wall;
        adapter.sim().ClearJournal();
    }
    hxm_osd_use_virtual_clock(0, 0);
    features.featureMask2 = saved;
    HXISetAPIFeatures(&features);
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["pauses_ms"] = pausesMs;
    state.counters["slept_ms"] = virtualMs / n;
    // What a real run would take: the pauses plus the work done between them.
    state.counters["update_ms"] = virtualMs / n + wallMs / n;
    state.counters["over_pauses_pct"] = (virtualMs / n + wallMs / n - pausesMs) * 100.0 / pausesMs;
}
BENCHMARK(BM_WholeFlashUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace hxm::bench
