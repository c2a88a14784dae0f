// INQUIRY to a LUN of a local tgtd: through the library and hxsimd (the
// simulated adapter's session), and the same command made with libiscsi
// directly, in the same run. The goal is within 1.2x of libiscsi.
//
// BM_InquiryVersusLibiscsi alternates the two in one loop, so both see the
// same machine at the same moment; its counters give each one's mean time
// and their ratio. The separate benchmarks beside it measure each alone.
#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

#include "bench_support.h"
#include "ground/le.h"
#include "support/tgtd_target.h"

namespace hxm::bench {
namespace {

constexpr const char* kTarget = "iqn.2026-12.bench.hxm:disk";
constexpr HX_UINT32 kTid = 3;
constexpr int kLun = 1;
constexpr HX_UINT32 kInquiryLength = 36;

test::TgtdTarget& Target() {
    static test::TgtdTarget target({{kTarget, {8u << 20}}});
    return target;
}

bool TargetReady(benchmark::State& state) {
    if (Target().available()) return true;
    state.SkipWithError(Target().problem().c_str());
    return false;
}

// The LUN through the library: a simulated adapter (behind hxsimd or in this
// process) whose target entry is logged in to the target.
class LibraryLun {
public:
    explicit LibraryLun(bool daemon) : adapter_(daemon) {}

    bool Ready(benchmark::State& state) {
        if (!adapter_.Ready(state)) return false;
        DDB_ENTRY e{};
        std::strncpy(reinterpret_cast<char*>(e.TargetName), kTarget, sizeof e.TargetName - 1);
        const std::uint8_t loopback[4] = {127, 0, 0, 1};
        std::memcpy(e.TargetAddr.IPAddress, loopback, 4);
        StoreLe16(&e, DDB_PS_TARGET_PORT, Target().port());
        e.State = 1;
        e.SetDDBRAMOnlyFlag = 1;
        if (HXSetDDBEntry(adapter_.handle(), &e, kTid) != 0) {
            state.SkipWithError("the target entry could not be saved");
            return false;
        }
        Inquiry();  // the new session's unit attention
        return true;
    }
    bool Inquiry() {
        return HXSendScsiInquiryCmdiSCSI(adapter_.handle(), &address_, data_.data(), kInquiryLength, nullptr, 0) == 0;
    }
    // An export of one request that the adapter answers itself: the cost of
    // the way to the driver and back, without the target.
    bool DriverProperty() {
        HX_DRIVER_PROPERTY property{};
        return HXGetHbaDeviceDriverPropertyiSCSI(adapter_.handle(), &property) == 0;
    }

private:
    OpenAdapter adapter_;
    const HX_SCSI_ADDRESS address_{0, kTid, kLun};
    std::array<HX_UINT8, kInquiryLength> data_{};
};

// The same LUN through a libiscsi session of this process.
class ReferenceLun {
public:
    ReferenceLun() : context_(iscsi_create_context("iqn.2026-12.bench.hxm:reference")) {}
    ~ReferenceLun() {
        if (context_ == nullptr) return;
        if (loggedIn_) iscsi_logout_sync(context_);
        iscsi_destroy_context(context_);
    }
    ReferenceLun(const ReferenceLun&) = delete;
    ReferenceLun& operator=(const ReferenceLun&) = delete;

    bool Ready(benchmark::State& state) {
        if (context_ == nullptr) {
            state.SkipWithError("cannot create an iSCSI context");
            return false;
        }
        iscsi_set_targetname(context_, kTarget);
        iscsi_set_session_type(context_, ISCSI_SESSION_NORMAL);
        if (iscsi_full_connect_sync(context_, Target().Portal().c_str(), kLun) != 0) {
            state.SkipWithError(iscsi_get_error(context_));
            return false;
        }
        loggedIn_ = true;
        Inquiry();  // the new session's unit attention, as on the library's side
        return true;
    }
    bool Inquiry() {
        scsi_task* task = iscsi_inquiry_sync(context_, kLun, 0, 0, kInquiryLength);
        const bool good = task != nullptr && task->status == SCSI_STATUS_GOOD;
        if (good) benchmark::DoNotOptimize(task->datain.data);
        if (task != nullptr) scsi_free_scsi_task(task);
        return good;
    }

private:
    iscsi_context* context_;
    bool loggedIn_ = false;
};

// A child process that sends back whatever it receives over a Unix socket
// pair: one round trip to it is the least any request to another process
// costs on this machine at this moment (two wake-ups, no work).
class EchoPeer {
public:
    static constexpr std::size_t kMessage = 512;

    EchoPeer() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            std::array<char, kMessage> bytes;
            for (;;) {
                const ssize_t n = ::recv(fds[1], bytes.data(), bytes.size(), 0);
                if (n <= 0 || ::send(fds[1], bytes.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) _exit(0);
            }
        }
        ::close(fds[1]);
        if (pid_ > 0) fd_ = fds[0];
        else ::close(fds[0]);
    }
    ~EchoPeer() {
        if (fd_ >= 0) ::close(fd_);  // the child ends at the end of its input
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    bool RoundTrip() {
        std::array<char, kMessage> bytes{};
        if (fd_ < 0 || ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            return false;
        for (std::size_t got = 0; got < bytes.size();) {
            const ssize_t n = ::recv(fd_, bytes.data() + got, bytes.size() - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

void BM_InquiryThroughLibraryAndHxsimd(benchmark::State& state) {
    if (!TargetReady(state)) return;
    LibraryLun lun(true);
    if (!lun.Ready(state)) return;
    for (auto _ : state) {
        if (!lun.Inquiry()) {
            state.SkipWithError("INQUIRY failed");
            break;
        }
    }
}
BENCHMARK(BM_InquiryThroughLibraryAndHxsimd)->Unit(benchmark::kMicrosecond);

void BM_InquiryWithLibiscsi(benchmark::State& state) {
    if (!TargetReady(state)) return;
    ReferenceLun lun;
    if (!lun.Ready(state)) return;
    for (auto _ : state) {
        if (!lun.Inquiry()) {
            state.SkipWithError("INQUIRY failed");
            break;
        }
    }
}
BENCHMARK(BM_InquiryWithLibiscsi)->Unit(benchmark::kMicrosecond);

// Arg 1: the library through hxsimd; arg 0: the library with the simulator in
// this process (no socket hop to the driver). Counters besides the two
// INQUIRY times and their ratio: driver_us, an export of one request the
// adapter answers itself, on the same device (the way to the driver and
// back on its own); round_trip_us, a bare round trip to another process
// (EchoPeer), the least that way can cost. Through hxsimd, library_us cannot
// go below libiscsi_us + round_trip_us; least_ratio is that bound's ratio.
void BM_InquiryVersusLibiscsi(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    if (!TargetReady(state)) return;
    LibraryLun library(state.range(0) != 0);
    ReferenceLun reference;
    EchoPeer echo;
    if (!library.Ready(state) || !reference.Ready(state)) return;
    Clock::duration libraryTime{};
    Clock::duration referenceTime{};
    Clock::duration driverTime{};
    Clock::duration roundTripTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool libraryGood = library.Inquiry();
        const auto second = Clock::now();
        const bool referenceGood = reference.Inquiry();
        const auto third = Clock::now();
        const bool driverGood = library.DriverProperty();
        const auto fourth = Clock::now();
        const bool echoGood = echo.RoundTrip();
        const auto end = Clock::now();
        if (!libraryGood || !referenceGood || !driverGood || !echoGood) {
            state.SkipWithError("a request failed");
            break;
        }
        libraryTime += second - start;
        referenceTime += third - second;
        driverTime += fourth - third;
        roundTripTime += end - fourth;
    }
    const auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    state.counters["library_us"] = benchmark::Counter(us(libraryTime), benchmark::Counter::kAvgIterations);
    state.counters["libiscsi_us"] = benchmark::Counter(us(referenceTime), benchmark::Counter::kAvgIterations);
    state.counters["driver_us"] = benchmark::Counter(us(driverTime), benchmark::Counter::kAvgIterations);
    state.counters["round_trip_us"] = benchmark::Counter(us(roundTripTime), benchmark::Counter::kAvgIterations);
    if (referenceTime.count() > 0) {
        state.counters["ratio"] = us(libraryTime) / us(referenceTime);
        // What the ratio would be if the hop to hxsimd cost no more than the
        // bare round trip.
        state.counters["least_ratio"] = (us(referenceTime) + us(roundTripTime)) / us(referenceTime);
    }
}
BENCHMARK(BM_InquiryVersusLibiscsi)->ArgName("hxsimd")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hxm::bench
