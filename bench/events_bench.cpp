// Event delivery from the simulator to two processes: a burst of events is
// raised on a port served by hxsimd (through its control channel, as
// hxsimctl does), and two other processes that enabled events on the port
// retrieve at once; an iteration ends when both hold every event of the
// burst. Per burst size.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "events/events_fixture.h"
#include "sim/driver/control_client.h"
#include "support/aen_peer_process.h"

namespace hxm::bench {
namespace {

using Clock = std::chrono::steady_clock;

bool ParseMac(const std::string& text, HX_UINT8 (&mac)[6]) {
    unsigned m[6] = {};
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<HX_UINT8>(m[i]);
    return true;
}

void BM_EventsToTwoProcessesThroughDaemon(benchmark::State& state) {
    const auto burst = static_cast<std::uint32_t>(state.range(0));
    const nlohmann::json config = eventstest::TwoAdapters();
    // The benchmark runs several times in this process, each time with a new
    // hxsimd but the same port MAC, so the port's shared area (named by the
    // MAC) is still there with the previous run's instances: wipe it, as a
    // machine whose driver was loaded afresh would have no area either.
    HX_UINT8 mac[6];
    if (!ParseMac(config["ports"][0]["mac"].get<std::string>(), mac)) {
        state.SkipWithError("no MAC address in the port set");
        return;
    }
    eventstest::AreaView(mac).Wipe();
    test::DaemonSim daemon(config);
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
    double raiseSeconds = 0;
    double deliverSeconds = 0;
    std::uint32_t number = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::uint32_t i = 0; i < burst; ++i) {
            nlohmann::json result;
            if (!control->DeviceControl(eventstest::kPortA, "aen",
                                        {{"code", eventstest::kNumberedCode}, {"params", {number + i}}}, result,
                                        error)) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
        const auto raised = Clock::now();
        for (auto* p : peers) p->Send("get 300");  // room to spare: a buffer filled exactly answers 0x20000072
        for (auto* p : peers) {
            const std::string line = p->ReadLine();
            unsigned rc = 1, count = 0, overrun = 0;
            char numbers[16] = {};
            // Each process gets the whole burst, in order, from the first.
            if (std::sscanf(line.c_str(), "get %x %u %u %15[0-9]", &rc, &count, &overrun, numbers) != 4 || rc != 0 ||
                count != burst || overrun != 0 || std::stoul(numbers) != number) {
                state.SkipWithError(("events missing: " + line.substr(0, 60)).c_str());
                return;
            }
            delivered += count;
        }
        const auto done = Clock::now();
        raiseSeconds += std::chrono::duration<double>(raised - start).count();
        deliverSeconds += std::chrono::duration<double>(done - raised).count();
        state.SetIterationTime(std::chrono::duration<double>(done - start).count());
        number += burst;
        daemon.ClearJournal();  // the journal would grow with every request
    }
    // A clean end: the last disable switches the port's reporting off.
    for (auto* p : peers) p->Call("disable 0");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["raise_us"] = raiseSeconds * 1e6 / iterations;
    state.counters["deliver_us"] = deliverSeconds * 1e6 / iterations;
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
}
BENCHMARK(BM_EventsToTwoProcessesThroughDaemon)
    ->Arg(1)
    ->Arg(16)
    ->Arg(128)
    ->Arg(256)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hxm::bench
