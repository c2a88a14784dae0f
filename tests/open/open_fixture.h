// The simulated adapters of a test in front of the library's count, open and
// close: a state folder with the default adapter set (or a given one), the
// adapter table and flash layout caches fresh before and after, the feature
// masks back to 0 after.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "firmware/flash_layout.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "ground/model.h"
#include "hxm/hxm.h"
#include "sim/firmware/models.h"
#include "support/test_sim.h"

namespace hxm::opentest {

// The default set of simulated adapters as a configuration.
inline nlohmann::json DefaultAdapterConfig() {
    test::UseAdapterKind();
    nlohmann::json ports = nlohmann::json::array();
    for (const auto& port : hxsim::fw::DefaultAdapterPorts()) ports.push_back(port.settings);
    return {{"ports", ports}};
}

// One adapter port of a model on a SCSI port, with extra settings.
inline nlohmann::json AdapterPort(std::uint32_t number, const std::string& model,
                                  const nlohmann::json& settings = nlohmann::json::object()) {
    nlohmann::json port = {{"number", number}, {"driver", "vna6xxx"}, {"interrupt", 11},
                           {"kind", hxsim::fw::kKindAdapter}, {"model", model}};
    for (const auto& [key, value] : settings.items()) port[key] = value;
    return port;
}

inline nlohmann::json Ports(std::vector<nlohmann::json> ports) {
    test::UseAdapterKind();
    return {{"ports", nlohmann::json(std::move(ports))}};
}

inline void ResetLibraryState() {
    for (HX_UINT32 i = 0; i < kAdapterTableSize; ++i) {
        if (globalDevice[i].hDevice != OSD_INVALID_HANDLE && i >= kFirstHandle && i <= kLastHandle)
            HXCloseDeviceiSCSI(i);
        ClearFlashLayoutCache(i);
    }
    InitGlobalDevice();
    featureMask2 = 0;
    FeatureMask1 = 0;
}

inline void EnableOsprey() { featureMask2 = featureMask2.load() | kFeature2Enable6D42; }

// The adapters of the configuration served to the test (support/test_sim.h).
class OpenTest : public ::testing::Test {
protected:
    void TearDown() override {
        ResetLibraryState();
        sim_.reset();
    }
    // Starts the simulator; false (with a failure recorded) when it did not.
    bool Start(const nlohmann::json& config = DefaultAdapterConfig()) {
        ResetLibraryState();
        sim_.reset();
        sim_ = std::make_unique<test::TestSim>(config);
        EXPECT_TRUE(sim_->ok()) << sim_->error();
        return sim_->ok();
    }
    test::TestSim& sim() { return *sim_; }

    std::unique_ptr<test::TestSim> sim_;
};

inline std::string MacText(const HX_UINT8* mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

}  // namespace hxm::opentest

namespace hxm::opentest {

// A short name of a journal entry: "query:N" for EXT_CC_QUERY sub-code N,
// "set:TT" / "get:TT" for a data passthru of data type TT, "set:83:CC" for
// a mailbox command CC, "get:8e:ADDR" for a raw flash read, else the command
// code and sub-code.
inline std::string Label(const hxsim::JournalEntry& e) {
    char text[64];
    const std::uint8_t* rec = e.request.size() >= HX_IOCTL_DATA_OFFSET + 16 ? e.request.data() + HX_IOCTL_DATA_OFFSET
                                                                          : nullptr;
    if (e.command == EXT_CC_QUERY) {
        std::snprintf(text, sizeof text, "query:%u", e.subCode);
    } else if ((e.command == INT_CC_GET_DATA || e.command == INT_CC_SET_DATA) && rec != nullptr) {
        const bool set = e.command == INT_CC_SET_DATA;
        const std::uint32_t word = LoadLe32(rec, 8);
        const std::size_t dataAt = e.reqLen == 16400 ? 12 : 16;
        const unsigned type = word >> 24;
        if (set && type == 0x83 && e.request.size() > HX_IOCTL_DATA_OFFSET + dataAt)
            std::snprintf(text, sizeof text, "set:83:%02x", rec[dataAt]);
        else if (type == 0x8E)
            std::snprintf(text, sizeof text, "%s:8e:%x", set ? "set" : "get", word & 0xFFFFFF);
        else
            std::snprintf(text, sizeof text, "%s:%02x", set ? "set" : "get", type);
    } else {
        std::snprintf(text, sizeof text, "cc:%08x/%u", e.command, e.subCode);
    }
    return text;
}

inline std::vector<std::string> Labels(const std::vector<hxsim::JournalEntry>& journal) {
    std::vector<std::string> out;
    for (const auto& e : journal) out.push_back(Label(e));
    return out;
}

// True when `wanted` appears in `labels` in this order (other labels between).
inline bool InOrder(const std::vector<std::string>& labels, const std::vector<std::string>& wanted) {
    std::size_t w = 0;
    for (const auto& l : labels)
        if (w < wanted.size() && l == wanted[w]) ++w;
    return w == wanted.size();
}

}  // namespace hxm::opentest
