// Fairness of the access mutex under load: ten processes hammer one adapter
// through hxsimd, each in a loop of taking the mutex, sending one request and
// releasing it. Reports the longest single wait for the mutex and the spread
// of completed calls per process.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "ground/export_frame.h"
#include "hxm/hxm_open.h"
#include "osdep/osd.h"
#include "transport/transport.h"

namespace hxm::bench {
namespace {

// The parent forks this many children per iteration; each opens its own handle, competes for the
// access mutex until its time is up, and sends a tally back through its own pipe. The parent
// collects the tallies and reduces them to the worst wait and the lowest and highest call counts.
// A wide gap between those counts means some processes were starved.
constexpr int kProcesses = 10;

// Monotonic time, so a change of the system clock cannot distort a wait. For example, 3 s and
// 250,000,000 ns give 3,250,000.
std::int64_t NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Crosses the pipe as raw bytes, so it must stay plain data without pointers.
struct Tally {
    std::int64_t calls = 0;
    std::int64_t longestWaitUs = 0;
};

// One hammering process: its own handle (and connection), for `seconds`.
Tally Hammer(int seconds) {
    Tally tally;
    HX_UINT32 handle = 0;
    // A child that cannot open the adapter reports zero calls, which pulls calls_fewest down to 0.
    if (HXOpenDeviceiSCSI(0, &handle) != 0) return tally;
    std::vector<std::uint8_t> record(692);
    const std::int64_t end = NowUs() + static_cast<std::int64_t>(seconds) * 1000000;
    while (NowUs() < end) {
        const std::int64_t asked = NowUs();
        AccessMutexGuard lock;
        // A failed attempt is not counted as a call; the loop condition still ends the run on
        // time.
        if (lock.Acquire() != 0) continue;
        tally.longestWaitUs = std::max(tally.longestWaitUs, NowUs() - asked);
        HX_UINT32 returned = 0;
        OSD_Ioctl(handle, EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_PORTAL, record.data(),
                  static_cast<HX_UINT32>(record.size()), record.data(), static_cast<HX_UINT32>(record.size()), &returned,
                  0, 0);
        // Released before the bookkeeping, so the lock is held for little more than the request.
        lock.Release();
        ++tally.calls;
    }
    HXCloseDeviceiSCSI(handle);
    return tally;
}

void BM_AccessMutexTenProcessesThroughDaemon(benchmark::State& state) {
    OpenAdapter adapter(true);
    if (!adapter.Ready(state)) return;
    const int seconds = static_cast<int>(state.range(0));
    std::vector<Tally> tallies;
    for (auto _ : state) {
        tallies.clear();
        std::vector<std::pair<pid_t, int>> children;
        for (int i = 0; i < kProcesses; ++i) {
            int fds[2];
            if (pipe(fds) != 0) break;
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                const Tally tally = Hammer(seconds);
                (void)!write(fds[1], &tally, sizeof tally);
                // Leaves without running destructors, because the adapter and simulator objects
                // copied by fork belong to the parent.
                _exit(0);
            }
            // With the parent's write end closed, a child that dies without reporting gives end of
            // file instead of blocking the read below.
            close(fds[1]);
            children.emplace_back(pid, fds[0]);
        }
        for (auto [pid, fd] : children) {
            Tally tally;
            // A child with a missing or short report is left out, and the "processes" counter then
            // falls below 10.
            if (read(fd, &tally, sizeof tally) == static_cast<ssize_t>(sizeof tally)) tallies.push_back(tally);
            close(fd);
            waitpid(pid, nullptr, 0);
        }
        adapter.sim().ClearJournal();
    }
    if (tallies.empty()) {
        state.SkipWithError("no process reported");
        return;
    }
    std::int64_t longest = 0;
    // Starts from a real tally, since a start of 0 would always win the minimum.
    std::int64_t fewest = tallies[0].calls;
    std::int64_t most = 0;
    for (const Tally& t : tallies) {
        longest = std::max(longest, t.longestWaitUs);
        fewest = std::min(fewest, t.calls);
        most = std::max(most, t.calls);
    }
    state.counters["longest_wait_ms"] = static_cast<double>(longest) / 1000.0;
    state.counters["calls_fewest"] = static_cast<double>(fewest);
    state.counters["calls_most"] = static_cast<double>(most);
    state.counters["processes"] = static_cast<double>(tallies.size());
}
// One iteration already lasts the full 5 seconds, and the parent spends it mostly waiting, so real
// time is what counts.
BENCHMARK(BM_AccessMutexTenProcessesThroughDaemon)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace hxm::bench
