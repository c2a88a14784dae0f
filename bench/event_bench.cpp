// Event delivery from the simulator to two processes: a burst of events is
// raised on a port served by hxsimd, and two other processes watching the
// port retrieve it at once (each event reaches both). Per burst size.
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "sim/driver/control_client.h"
#include "support/aen_peer_process.h"

namespace hxm::bench {
namespace {

// Measures the whole path of an event, from raising it over the daemon's control channel to
// reading it back in two watching processes. Connecting and enabling happen before the timed loop,
// because both watchers must be listening before the first event is raised. Each iteration raises
// a burst, asks both watchers for their events, and stops the benchmark unless each reports the
// full count without overrun.
void BM_EventsToTwoProcessesThroughDaemon(benchmark::State& state) {
    const auto burst = static_cast<std::uint32_t>(state.range(0));
    hxsim::fw::RegisterAdapterKind();
    test::DaemonSim daemon(OneGen2Port());
    if (!daemon.ok()) {
        state.SkipWithError(daemon.error().c_str());
        return;
    }
    std::string error;
    auto control = hxsim::ControlClient::Connect(daemon.socketPath(), error);
    if (control == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The watchers are given the device map that lies beside the daemon's socket.
    const auto deviceMap = daemon.socketPath().parent_path() / "devicemap";
    test::AenPeer first(deviceMap);
    test::AenPeer second(deviceMap);
    test::AenPeer* peers[] = {&first, &second};
    for (auto* p : peers) {
        if (p->ReadLine().rfind("open 0 ", 0) != 0 || p->Call("enable 1000").rfind("enable 0 ", 0) != 0) {
            state.SkipWithError("a watching process could not enable events");
            return;
        }
    }
    std::uint64_t delivered = 0;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < burst; ++i) {
            nlohmann::json result;
            if (!control->DeviceControl(0, "aen", {{"code", 0x8100}, {"params", {i}}}, result, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
        // Both requests go out before either answer is read, so the two processes retrieve at the
        // same time and not in turn.
        for (auto* p : peers) p->Send("get 256");
        for (auto* p : peers) {
            const std::string line = p->ReadLine();
            unsigned rc = 1, count = 0, overrun = 0;
            if (std::sscanf(line.c_str(), "get %x %u %u", &rc, &count, &overrun) != 3 || count != burst || overrun) {
                state.SkipWithError(("events missing: " + line.substr(0, 60)).c_str());
                return;
            }
            // Deliveries are counted per process: a burst of 16 adds 32.
            delivered += count;
        }
        daemon.ClearJournal();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
}
// Wall-clock time is used because much of the work happens in other processes, which this
// process's CPU time would not include.
BENCHMARK(BM_EventsToTwoProcessesThroughDaemon)->Arg(1)->Arg(16)->Arg(128)->UseRealTime();

}  // namespace
}  // namespace hxm::bench
