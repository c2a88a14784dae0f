// The cost of one driver control request through the transport: in process,
// and through hxsimd's socket, by data size.
#include <vector>

#include "bench/bench_support.h"
#include "osdep/osd.h"
#include "transport/transport.h"

namespace hxm::bench {
namespace {

void RunQuery(benchmark::State& state, bool daemon) {
    OpenAdapter adapter(daemon);
    if (!adapter.Ready(state)) return;
    // The portal query: a 692-byte record in and out.
    std::vector<std::uint8_t> record(692);
    for (auto _ : state) {
        HX_UINT32 returned = 0;
        const HX_UINT32 rc = OSD_Ioctl(adapter.handle(), EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_PORTAL, record.data(),
                                       static_cast<HX_UINT32>(record.size()), record.data(),
                                       static_cast<HX_UINT32>(record.size()), &returned, 0, 0);
        if (rc != 0) {
            state.SkipWithError(HXGetErrorStringiSCSI(rc));
            break;
        }
        adapter.sim().ClearJournal();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 692 * 2);
}

void BM_PortalQueryInProcess(benchmark::State& state) { RunQuery(state, false); }
void BM_PortalQueryThroughDaemon(benchmark::State& state) { RunQuery(state, true); }
BENCHMARK(BM_PortalQueryInProcess);
BENCHMARK(BM_PortalQueryThroughDaemon);

}  // namespace
}  // namespace hxm::bench
