// Event tests in one process: simulated adapter ports served in this process,
// opened through the public API, each port's shared event area wiped before
// the test (areas outlive processes), and readers of the driver requests the
// adapter received and of the area itself.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "events/aen_area.h"
#include "events/aen_state.h"
#include "firmware/flash_layout.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "hxm/hxm.h"
#include "osdep/osd_hooks.h"
#include "sim/firmware/adapter_kind.h"
#include "sim/firmware/models.h"
#include "transport/transport.h"
#include "sim/firmware/event_queue.h"
#include "support/event_area_view.h"
#include "support/sim_fixture.h"

namespace hxm::eventstest {

using events::HX_AEN_SHARED_AREA;

// The SCSI ports of the fixture's two adapters and their MAC addresses.
inline constexpr std::uint32_t kPortA = 1;
inline constexpr std::uint32_t kPortB = 2;

// Each test process gets MAC addresses of its own (from its process id), so
// that test programs running side by side never share a port's event area.
inline nlohmann::json AdapterPort(std::uint32_t number, const std::string& model) {
    const unsigned pid = OSD_GetProcessId();
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:ee:%02x:%02x:%02x:%02x", (pid >> 16) & 0xFF, (pid >> 8) & 0xFF, pid & 0xFF,
                  number & 0xFF);
    return {{"number", number}, {"driver", "vna6xxx"}, {"interrupt", 11}, {"kind", hxsim::fw::kKindAdapter},
            {"model", model}, {"mac", mac}};
}

inline nlohmann::json TwoAdapters() {
    hxsim::fw::RegisterAdapterKind();
    return {{"ports", {AdapterPort(kPortA, "vne6b42"), AdapterPort(kPortB, "vne6c42")}}};
}

inline void ResetTable() {
    for (HX_UINT32 i = kFirstHandle; i <= kLastHandle; ++i) {
        if (globalDevice[i].hDevice != OSD_INVALID_HANDLE) HXCloseDeviceiSCSI(i);
        ClearFlashLayoutCache(i);
    }
    InitGlobalDevice();
}

using test::AreaView;

// The code of the tests' numbered events (P1 = the number), and numbers.
inline constexpr std::uint32_t kNumberedCode = 0x8100;
inline std::vector<std::uint32_t> Range(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t i = 0; i < count; ++i) v.push_back(first + i);
    return v;
}

// One driver request of the events protocol as the adapter received it.
struct AenRequest {
    std::uint32_t port = 0;
    std::uint32_t command = 0;
    std::uint32_t mask = 0;        // Reg AEN: the mask sent
    std::uint32_t records = 0;     // Get AEN: the records answered
    std::uint32_t capacity = 0;
};

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        events::aenSupportDisabled.store(0);
        ResetTable();
        sim_ = std::make_unique<test::InProcessSim>(TwoAdapters());
        ASSERT_TRUE(sim_->ok()) << sim_->error();
        ASSERT_EQ(HXOpenDeviceiSCSI(0, &a_), 0u);
        ASSERT_EQ(HXOpenDeviceiSCSI(1, &b_), 0u);
        AreaView(globalDevice[a_].mac_addr).Wipe();
        AreaView(globalDevice[b_].mac_addr).Wipe();
        sim_->ClearJournal();
    }
    void TearDown() override {
        ResetTable();
        hxm_osd_use_virtual_clock(0, 0);
        events::aenSupportDisabled.store(0);
        sim_.reset();
    }

    // A second handle on the adapter of handle a_ (another instance of the
    // same port in this process).
    HX_UINT32 OpenAgain(HX_UINT32 instance = 0) {
        HX_UINT32 h = 0;
        EXPECT_EQ(HXOpenDeviceiSCSI(instance, &h), 0u);
        return h;
    }

    // The port's adapter raises one event (code, params).
    void Raise(std::uint32_t port, std::uint32_t code, std::vector<std::uint32_t> params = {}) {
        nlohmann::json result;
        std::string error;
        ASSERT_TRUE(sim_->driver().DeviceControl(port, "aen", {{"code", code}, {"params", params}}, result, error))
            << error;
    }
    // count events 0x8100 with P1 = first, first + 1, ...
    void RaiseNumbered(std::uint32_t port, std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) Raise(port, kNumberedCode, {first + i});
    }

    // The event requests the adapters received since the journal was cleared.
    std::vector<AenRequest> AenRequests() {
        std::vector<AenRequest> out;
        for (const auto& e : sim_->Journal()) {
            if (e.command != EXT_CC_REG_AEN && e.command != EXT_CC_GET_AEN) continue;
            AenRequest r{e.port, e.command, 0, 0, e.respCapacity};
            if (e.command == EXT_CC_REG_AEN && e.request.size() >= 144) r.mask = LoadLe32(e.request.data(), 140);
            if (e.command == EXT_CC_GET_AEN) r.records = static_cast<std::uint32_t>(e.response.size() / 32);
            out.push_back(r);
        }
        return out;
    }
    std::vector<std::uint32_t> MasksSent(std::uint32_t port) {
        std::vector<std::uint32_t> masks;
        for (const auto& r : AenRequests())
            if (r.port == port && r.command == EXT_CC_REG_AEN) masks.push_back(r.mask);
        return masks;
    }
    std::uint32_t RetrievalsSent(std::uint32_t port) {
        std::uint32_t n = 0;
        for (const auto& r : AenRequests()) n += r.port == port && r.command == EXT_CC_GET_AEN ? 1 : 0;
        return n;
    }

    struct Got {
        HX_UINT32 status = 0;
        HX_UINT32 overrun = 0;
        std::vector<HX_AEN_RECORD> records;
        // P1 of every record, in order.
        std::vector<std::uint32_t> Numbers() const {
            std::vector<std::uint32_t> n;
            for (const auto& r : records) n.push_back(r.eventParam[0]);
            return n;
        }
    };
    static Got Get(HX_UINT32 handle, HX_UINT32 maxRecords = 300) {
        Got got;
        got.records.resize(maxRecords);
        HX_UINT32 count = 0;
        got.status = HXGetAeniSCSI(handle, got.records.data(), maxRecords, &count, &got.overrun);
        got.records.resize(count);
        return got;
    }

    std::unique_ptr<test::InProcessSim> sim_;
    HX_UINT32 a_ = 0;
    HX_UINT32 b_ = 0;
};

}  // namespace hxm::eventstest
