// INQUIRY to a LUN of a local tgtd: through the library and hxsimd (the
// simulated adapter's session), and the same command made with libiscsi
// directly, in the same run. The goal is within 1.2x of libiscsi.
#include <array>
#include <cstring>
#include <memory>

#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

#include "bench_support.h"
#include "ground/le.h"
#include "support/tgtd_target.h"

namespace hxm::bench {
namespace {

constexpr const char* kTarget = "iqn.2026-12.bench.hxm:disk";
constexpr HX_UINT32 kTid = 3;

test::TgtdTarget& Target() {
    static test::TgtdTarget target({{kTarget, {8u << 20}}});
    return target;
}

void BM_InquiryThroughLibraryAndHxsimd(benchmark::State& state) {
    if (!Target().available()) {
        state.SkipWithError(Target().problem().c_str());
        return;
    }
    OpenAdapter adapter(true);
    if (!adapter.Ready(state)) return;
    DDB_ENTRY e{};
    std::strncpy(reinterpret_cast<char*>(e.TargetName), kTarget, sizeof e.TargetName - 1);
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(e.TargetAddr.IPAddress, loopback, 4);
    StoreLe16(&e, DDB_PS_TARGET_PORT, Target().port());
    e.State = 1;
    e.SetDDBRAMOnlyFlag = 1;
    if (HXSetDDBEntry(adapter.handle(), &e, kTid) != 0) {
        state.SkipWithError("the target entry could not be saved");
        return;
    }
    const HX_SCSI_ADDRESS lun{0, kTid, 1};
    std::array<HX_UINT8, 36> data{};
    HXSendScsiInquiryCmdiSCSI(adapter.handle(), &lun, data.data(), 36, nullptr, 0);  // the session's unit attention
    for (auto _ : state) {
        if (HXSendScsiInquiryCmdiSCSI(adapter.handle(), &lun, data.data(), 36, nullptr, 0) != 0) {
            state.SkipWithError("INQUIRY failed");
            break;
        }
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_InquiryThroughLibraryAndHxsimd)->Unit(benchmark::kMicrosecond);

void BM_InquiryWithLibiscsi(benchmark::State& state) {
    if (!Target().available()) {
        state.SkipWithError(Target().problem().c_str());
        return;
    }
    iscsi_context* c = iscsi_create_context("iqn.2026-12.bench.hxm:reference");
    iscsi_set_targetname(c, kTarget);
    iscsi_set_session_type(c, ISCSI_SESSION_NORMAL);
    if (iscsi_full_connect_sync(c, Target().Portal().c_str(), 1) != 0) {
        state.SkipWithError(iscsi_get_error(c));
        iscsi_destroy_context(c);
        return;
    }
    for (auto _ : state) {
        scsi_task* task = iscsi_inquiry_sync(c, 1, 0, 0, 36);
        if (task == nullptr || task->status != SCSI_STATUS_GOOD) {
            state.SkipWithError("INQUIRY failed");
            if (task != nullptr) scsi_free_scsi_task(task);
            break;
        }
        benchmark::DoNotOptimize(task->datain.data);
        scsi_free_scsi_task(task);
    }
    iscsi_logout_sync(c);
    iscsi_destroy_context(c);
}
BENCHMARK(BM_InquiryWithLibiscsi)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hxm::bench
