// Shared set-up of the benchmarks: a simulated Gen2 adapter, in this process
// or behind hxsimd, opened through the public API.
#pragma once

#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "hxm/hxm.h"
#include "sim/firmware/adapter_kind.h"
#include "support/sim_fixture.h"

namespace hxm::bench {

inline nlohmann::json OneGen2Port() {
    return {{"ports",
             nlohmann::json::array({{{"number", 0}, {"driver", "vna6xxx"}, {"interrupt", 5}, {"kind", "adapter"},
                                     {"model", "vne6b42"}}})}};
}

// An opened simulated adapter; daemon selects hxsimd over the in-process driver.
class OpenAdapter {
public:
    explicit OpenAdapter(bool daemon) {
        hxsim::fw::RegisterAdapterKind();
        if (daemon)
            sim_ = std::make_unique<test::DaemonSim>(OneGen2Port());
        else
            sim_ = std::make_unique<test::InProcessSim>(OneGen2Port());
        if (sim_->ok()) status_ = HXOpenDeviceiSCSI(0, &handle_);
    }
    ~OpenAdapter() {
        if (status_ == 0) HXCloseDeviceiSCSI(handle_);
    }
    // Skips the benchmark with a message when the adapter could not be opened.
    bool Ready(benchmark::State& state) const {
        if (!sim_->ok()) state.SkipWithError(sim_->error().c_str());
        else if (status_ != 0) state.SkipWithError(HXGetErrorStringiSCSI(status_));
        return sim_->ok() && status_ == 0;
    }
    HX_UINT32 handle() const { return handle_; }
    test::SimBackend& sim() { return *sim_; }

private:
    std::unique_ptr<test::SimBackend> sim_;
    HX_UINT32 handle_ = 0;
    HX_UINT32 status_ = HX_STATUS_DEVICE_NOT_FOUND;
};

}  // namespace hxm::bench
