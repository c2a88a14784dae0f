// One simulated adapter port built for a test case: a catalogue model with
// the case's settings, served in this process, its device held by a table
// entry that starts from its free values (as an open leaves it before model
// detection), with a fresh flash layout cache.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "firmware/flash_layout.h"
#include "ground/adapter_table.h"
#include "hxm/hxm.h"
#include "sim/firmware/adapter_kind.h"
#include "support/sim_fixture.h"

namespace hxm::test {

inline constexpr HX_UINT32 kCaseEntry = 5;
inline constexpr HX_UINT32 kCasePort = 0;

// The configuration of a single adapter port.
// (Registers the simulator's adapter kind first, which a static library
// would otherwise leave out of the program.)
inline nlohmann::json SinglePortConfig(const std::string& model, const nlohmann::json& settings) {
    hxsim::fw::RegisterAdapterKind();
    nlohmann::json port = {{"number", kCasePort}, {"driver", "vna6xxx"}, {"interrupt", 11},
                           {"kind", "adapter"},   {"model", model}};
    if (settings.is_object()) {
        for (const auto& [key, value] : settings.items()) port[key] = value;
    }
    return nlohmann::json{{"ports", nlohmann::json::array({port})}};
}

class AdapterCase {
public:
    explicit AdapterCase(const std::string& model, const nlohmann::json& settings = nlohmann::json::object())
        : sim_(SinglePortConfig(model, settings)) {
        ResetGlobalDeviceEntry(globalDevice[kCaseEntry]);
        ClearFlashLayoutCache(kCaseEntry);
        if (sim_.ok()) entry_ = std::make_unique<ScopedTableEntry>(kCaseEntry, kCasePort);
    }
    ~AdapterCase() {
        entry_.reset();
        ResetGlobalDeviceEntry(globalDevice[kCaseEntry]);
        ClearFlashLayoutCache(kCaseEntry);
    }
    AdapterCase(const AdapterCase&) = delete;
    AdapterCase& operator=(const AdapterCase&) = delete;

    // Empty when the case is usable, else why not.
    std::string Problem() const {
        if (!sim_.ok()) return sim_.error();
        if (entry_ == nullptr || !entry_->ok()) return "port device did not open";
        return {};
    }
    HX_UINT32 handle() const { return kCaseEntry; }
    GlobalDevice& device() const { return globalDevice[kCaseEntry]; }
    InProcessSim& sim() { return sim_; }

private:
    InProcessSim sim_;
    std::unique_ptr<ScopedTableEntry> entry_;
};

// Sets featureMask2 for its lifetime through the export, then restores it.
class ScopedFeatureMask2 {
public:
    explicit ScopedFeatureMask2(HX_UINT32 mask2) {
        HXIGetAPIFeatures(&saved_);
        HX_API_FEATURES set = saved_;
        set.featureMask2 = mask2;
        HXISetAPIFeatures(&set);
    }
    ~ScopedFeatureMask2() { HXISetAPIFeatures(&saved_); }
    ScopedFeatureMask2(const ScopedFeatureMask2&) = delete;
    ScopedFeatureMask2& operator=(const ScopedFeatureMask2&) = delete;

private:
    HX_API_FEATURES saved_{};
};

}  // namespace hxm::test
