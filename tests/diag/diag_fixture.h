// One simulated adapter opened through the public API for the statistics,
// diagnostics and node tests, with the virtual clock on (the loopback test
// pauses), journal helpers and the fault rules these tests use.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "firmware/data_passthru.h"
#include "ground/le.h"
#include "hxm/hxm.h"
#include "open/open_fixture.h"
#include "osdep/osd_hooks.h"
#include "sim/firmware/adapter_config.h"
#include "sim/firmware/models.h"

namespace hxm::diagtest {

using opentest::AdapterPort;
using opentest::Ports;

inline constexpr std::uint64_t kClockStartMs = 1'700'000'000'250ull;

class DiagTest : public opentest::OpenTest {
protected:
    void SetUp() override { hxm_osd_use_virtual_clock(1, kClockStartMs); }
    void TearDown() override {
        opentest::OpenTest::TearDown();
        hxm_osd_use_virtual_clock(0, 0);
    }

    // One adapter of the model on port 0 (and more ports when given, and the
    // configuration's "network" object), opened; its handle, with the
    // journal cleared.
    HX_UINT32 OpenModel(const std::string& model, const nlohmann::json& settings = nlohmann::json::object(),
                        std::vector<nlohmann::json> more = {}, const nlohmann::json& network = nullptr) {
        std::vector<nlohmann::json> ports = {AdapterPort(0, model, settings)};
        for (auto& p : more) ports.push_back(std::move(p));
        nlohmann::json config = Ports(ports);
        if (network.is_object()) config["network"] = network;
        if (!Start(config)) return 0;
        if (model == "vne6d42") opentest::EnableOsprey();
        config_ = *hxsim::fw::MakeModel(model);
        std::string error;
        hxsim::fw::ApplySettings(settings, config_, error);
        HX_UINT32 h = 0;
        EXPECT_EQ(HXOpenDeviceiSCSI(0, &h), 0u) << model;
        sim().ClearJournal();
        return h;
    }
    bool Gen2() const { return config_.generation() != hxsim::fw::Generation::Gen1; }

    // The journal entries of one command (and sub-code, when given).
    std::vector<hxsim::JournalEntry> Requests(std::uint32_t command, int subCode = -1) {
        std::vector<hxsim::JournalEntry> out;
        for (auto& e : sim().Journal())
            if (e.command == command && (subCode < 0 || e.subCode == subCode)) out.push_back(e);
        return out;
    }
    std::vector<std::string> Labels() { return opentest::Labels(sim().Journal()); }
    // The request data of a journal entry (after the control header and record).
    static std::vector<std::uint8_t> Data(const hxsim::JournalEntry& e) {
        if (e.request.size() <= HX_IOCTL_DATA_OFFSET) return {};
        return {e.request.begin() + HX_IOCTL_DATA_OFFSET, e.request.end()};
    }

    // The next request of the command (and sub-code) is answered with this
    // driver status and data, without reaching the adapter.
    void Answer(std::uint32_t command, std::optional<std::uint16_t> subCode, std::uint32_t status,
                std::vector<std::uint8_t> data = {}, int uses = 1) {
        hxsim::FaultRule rule;
        rule.action = "reply";
        rule.uses = uses;
        rule.command = command;
        rule.subCode = subCode;
        rule.status = status;
        rule.data = std::move(data);
        sim().AddFault(rule);
    }
    // The next mailbox set of this command fails in the driver (the
    // firmware never sees it).
    void FailMailboxSet(std::uint8_t command) {
        hxsim::FaultRule rule;
        rule.action = "reply";
        rule.command = INT_CC_SET_DATA;
        rule.subCode = 1;
        rule.dataOffset = Gen2() ? 16 : 12;
        rule.dataPrefix = {command};
        rule.status = hxsim::drv::kError;
        sim().AddFault(rule);
    }
    // The next mailbox command `command` completes with a firmware failure.
    void FailMailboxCommand(std::uint8_t command, std::uint32_t code = 2) {
        hxsim::FaultRule rule;
        rule.action = "mailbox-fail";
        rule.command = INT_CC_SET_DATA;
        rule.args = {{"mailbox", command}, {"code", code}};
        sim().AddFault(rule);
    }
    // The mailbox commands sent, in order, as "set:83:CC" / "get:83".
    std::vector<std::string> MailboxTraffic() {
        std::vector<std::string> out;
        for (const auto& l : Labels())
            if (l.rfind("set:83", 0) == 0 || l == "get:83") out.push_back(l);
        return out;
    }

    hxsim::fw::AdapterConfig config_;
};

inline std::string MacText(const HX_UINT8* mac) { return opentest::MacText(mac); }
inline std::string MacText(const std::array<std::uint8_t, 6>& mac) { return opentest::MacText(mac.data()); }

}  // namespace hxm::diagtest
