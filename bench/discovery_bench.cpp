// Counting and opening adapters, and one-request exports, each beside the raw
// driver cost measured in the same run: the requests the library sent,
// recorded from the simulator's journal and replayed straight to the driver
// (in process: the driver's own call; through hxsimd: the OS layer's device
// call on the same socket). Port sets of 4, 16, 64 and 127 adapters.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "hxm/hxm_open.h"
#include "hxm/hxm_props.h"
#include "osdep/osd.h"
#include "osdep/osd_hooks.h"

namespace hxm::bench {
namespace {

// Each discovery benchmark builds a simulator with the requested number of ports and makes one
// untimed pass through the library to settle connections. It then records a second pass in the
// simulator's journal and times either the same library calls or a replay of that recording. The
// one-request benchmarks follow the same pattern without the warm-up pass. Library and raw
// variants share one body, chosen by flags, so their set-up is identical. The journal must be
// emptied before the recorded pass and copied right after it, or the replay would hold the wrong
// requests.
nlohmann::json AdapterPorts(int count) {
    nlohmann::json ports = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        ports.push_back({{"number", i}, {"driver", "vna6xxx"}, {"interrupt", 5}, {"kind", "adapter"},
                         {"model", "vne6b42"}});
    }
    return {{"ports", ports}};
}

// A simulator with `ports` adapters, in process or behind hxsimd.
struct Sim {
    // The adapter kind is registered before either backend is built from a port set whose entries
    // have kind "adapter".
    Sim(bool daemon, int ports) {
        hxsim::fw::RegisterAdapterKind();
        if (daemon) {
            backend = std::make_unique<test::DaemonSim>(AdapterPorts(ports));
        } else {
            inproc = new test::InProcessSim(AdapterPorts(ports));
            backend.reset(inproc);
        }
    }
    std::unique_ptr<test::SimBackend> backend;
    // Non-owning view of the object held by backend. It stays null behind hxsimd, and RawReplay
    // tests that to choose between the driver's own call and the device call.
    test::InProcessSim* inproc = nullptr;
};

// Replays recorded requests straight to the driver: the driver's cost of
// whatever the library sent.
class RawReplay {
public:
    // Keeps a reference to the simulator, so the Sim must outlive the replay; callers declare it
    // first. In process no handles are needed. Otherwise the ports are opened here, outside the
    // timed loop.
    RawReplay(Sim& sim, std::vector<hxsim::JournalEntry> entries) : sim_(sim), entries_(std::move(entries)) {
        if (sim_.inproc != nullptr) return;
        for (const auto& e : entries_) {
            // One handle per distinct port, however many requests it received: ten entries spread
            // over ports 0 to 3 open four handles.
            if (devices_.count(e.port) == 0) devices_[e.port] = OSD_OpenPortHandle(e.port, nullptr);
        }
    }
    ~RawReplay() {
        // A port that failed to open stays in the map with the invalid handle, so it has to be
        // passed over here.
        for (auto& [port, handle] : devices_)
            if (handle != OSD_INVALID_HANDLE) OSD_ClosePortHandle(handle);
    }
    void Run() {
        for (const auto& e : entries_) {
            // One buffer serves as input and output, so it takes the larger length: 64 bytes in
            // and 512 out give 512. It is refilled for each request because the previous answer
            // may have overwritten it, and the bytes after the request are zero. The recorded
            // request must fit in that size.
            buffer_.assign(std::max(e.inLength, e.outLength), 0);
            std::copy(e.request.begin(), e.request.end(), buffer_.begin());
            std::uint32_t returned = 0;
            std::uint32_t error = 0;
            // The returned length and error are not examined, since the replay measures what a
            // request costs and not what it answers.
            if (sim_.inproc != nullptr) {
                sim_.inproc->driver().Ioctl(e.port, e.ioctlCode, buffer_.data(), e.inLength, e.outLength, returned,
                                            error);
            } else {
                OSD_DeviceIoControl(devices_[e.port], e.ioctlCode, buffer_.data(), e.inLength, e.outLength, &returned,
                                    &error);
            }
        }
    }
    std::size_t size() const { return entries_.size(); }

private:
    Sim& sim_;
    std::vector<hxsim::JournalEntry> entries_;
    std::map<std::uint32_t, OSD_HANDLE> devices_;
    std::vector<std::uint8_t> buffer_;
};

// Adapters that fail to open are left out, so handles can end up shorter than count. Clearing a
// vector keeps its capacity, so repeated passes over the same adapters need no new allocation for
// the list.
void OpenAll(HX_UINT32 count, std::vector<HX_UINT32>& handles) {
    handles.clear();
    for (HX_UINT32 i = 0; i < count; ++i) {
        HX_UINT32 h = 0;
        if (HXOpenDeviceiSCSI(i, &h) == 0) handles.push_back(h);
    }
}

void CloseAll(std::vector<HX_UINT32>& handles) {
    for (HX_UINT32 h : handles) HXCloseDeviceiSCSI(h);
    handles.clear();
}

// What: 0 count, 1 open every adapter (and close them again).
void RunDiscovery(benchmark::State& state, bool daemon, int what, bool raw) {
    const int ports = static_cast<int>(state.range(0));
    Sim sim(daemon, ports);
    if (!sim.backend->ok()) {
        state.SkipWithError(sim.backend->error().c_str());
        return;
    }
    HX_UINT32 count = 0;
    std::vector<HX_UINT32> handles;
    // Once to warm up (connections, the map) and to record the requests.
    HXGetHBACount(0, &count);
    // The warm-up follows the same path as the measured work, so opening also gets a full pass
    // before the recording.
    if (what == 1) {
        OpenAll(count, handles);
        CloseAll(handles);
    }
    // Drops the warm-up requests, so the recording holds just what one later pass sends.
    sim.backend->ClearJournal();
    if (what == 0)
        HXGetHBACount(0, &count);
    else {
        OpenAll(count, handles);
        CloseAll(handles);
    }
    // The replay takes the entries by value, so emptying the journal on the next line leaves the
    // recording intact.
    RawReplay replay(sim, sim.backend->Journal());
    sim.backend->ClearJournal();

    // Taken after the warm-up and the recorded pass, so their map reads stay out of the per-call
    // figure.
    const std::uint64_t readsBefore = hxm_osd_device_map_reads();
    for (auto _ : state) {
        if (raw) {
            replay.Run();
        } else if (what == 0) {
            HXGetHBACount(0, &count);
        } else {
            OpenAll(count, handles);
            CloseAll(handles);
        }
        // The journal is emptied with the clock stopped: it neither grows from one iteration to
        // the next nor adds its clean-up to the result.
        state.PauseTiming();
        sim.backend->ClearJournal();
        state.ResumeTiming();
    }
    // This is the number the library reported, not the one asked for, so a difference from the
    // argument shows in the output.
    state.counters["adapters"] = static_cast<double>(count);
    state.counters["requests"] = static_cast<double>(replay.size());
    if (!raw) {
        // An average over the timed iterations: 200 further reads in 100 iterations give 2. It is
        // left out for raw runs, whose loop makes no library call.
        state.counters["map_reads_per_call"] =
            static_cast<double>(hxm_osd_device_map_reads() - readsBefore) / static_cast<double>(state.iterations());
    }
}

void BM_CountInProcess(benchmark::State& s) { RunDiscovery(s, false, 0, false); }
void BM_CountInProcessRawDriver(benchmark::State& s) { RunDiscovery(s, false, 0, true); }
void BM_CountThroughDaemon(benchmark::State& s) { RunDiscovery(s, true, 0, false); }
void BM_CountThroughDaemonRawDriver(benchmark::State& s) { RunDiscovery(s, true, 0, true); }
void BM_OpenAllInProcess(benchmark::State& s) { RunDiscovery(s, false, 1, false); }
void BM_OpenAllInProcessRawDriver(benchmark::State& s) { RunDiscovery(s, false, 1, true); }
void BM_OpenAllThroughDaemon(benchmark::State& s) { RunDiscovery(s, true, 1, false); }
void BM_OpenAllThroughDaemonRawDriver(benchmark::State& s) { RunDiscovery(s, true, 1, true); }

// Expands to a chain of calls on the registration object, so it has to follow BENCHMARK(...)
// directly, before the semicolon.
#define HXM_PORT_SETS ->Arg(4)->Arg(16)->Arg(64)->Arg(127)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_CountInProcess) HXM_PORT_SETS;
BENCHMARK(BM_CountInProcessRawDriver) HXM_PORT_SETS;
BENCHMARK(BM_CountThroughDaemon) HXM_PORT_SETS;
BENCHMARK(BM_CountThroughDaemonRawDriver) HXM_PORT_SETS;
BENCHMARK(BM_OpenAllInProcess) HXM_PORT_SETS;
BENCHMARK(BM_OpenAllInProcessRawDriver) HXM_PORT_SETS;
BENCHMARK(BM_OpenAllThroughDaemon) HXM_PORT_SETS;
BENCHMARK(BM_OpenAllThroughDaemonRawDriver) HXM_PORT_SETS;

// One export that sends one request (the driver property), and the same
// request raw.
void RunOneRequest(benchmark::State& state, bool daemon, bool raw) {
    // The argument sets how many adapters exist, but just adapter 0 is used; a result that changes
    // with it shows a cost tied to the size of the port set.
    const int ports = static_cast<int>(state.range(0));
    Sim sim(daemon, ports);
    if (!sim.backend->ok()) {
        state.SkipWithError(sim.backend->error().c_str());
        return;
    }
    HX_UINT32 handle = 0;
    if (HXOpenDeviceiSCSI(0, &handle) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    HX_DRIVER_PROPERTY property{};
    // Removes the requests sent by the open, so the replay holds those of the property call alone.
    sim.backend->ClearJournal();
    HXGetHbaDeviceDriverPropertyiSCSI(handle, &property);
    RawReplay replay(sim, sim.backend->Journal());
    for (auto _ : state) {
        if (raw)
            replay.Run();
        else
            HXGetHbaDeviceDriverPropertyiSCSI(handle, &property);
        if ((state.iterations() & 1023) == 0) {
            state.PauseTiming();
            sim.backend->ClearJournal();
            state.ResumeTiming();
        }
    }
    state.counters["requests"] = static_cast<double>(replay.size());
    HXCloseDeviceiSCSI(handle);
}

void BM_OneRequestInProcess(benchmark::State& s) { RunOneRequest(s, false, false); }
void BM_OneRequestInProcessRawDriver(benchmark::State& s) { RunOneRequest(s, false, true); }
void BM_OneRequestThroughDaemon(benchmark::State& s) { RunOneRequest(s, true, false); }
void BM_OneRequestThroughDaemonRawDriver(benchmark::State& s) { RunOneRequest(s, true, true); }
#define HXM_ONE_SETS ->Arg(4)->Arg(16)->Arg(64)->Arg(127)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_OneRequestInProcess) HXM_ONE_SETS;
BENCHMARK(BM_OneRequestInProcessRawDriver) HXM_ONE_SETS;
BENCHMARK(BM_OneRequestThroughDaemon) HXM_ONE_SETS;
BENCHMARK(BM_OneRequestThroughDaemonRawDriver) HXM_ONE_SETS;

}  // namespace
}  // namespace hxm::bench
