// One simulated adapter port opened through the public API, with readers of
// the SCSI passthrough requests it received, and a real target (tgtd) with
// a logged-in target entry for the end-to-end cases.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ground/le.h"
#include "hxm/hxm.h"
#include "sim/firmware/adapter_kind.h"
#include "support/sim_fixture.h"
#include "support/tgtd_target.h"

namespace hxm::scsitest {

inline constexpr std::size_t kRecordSize = 306;

// A passthrough request as the adapter received it.
struct SentCommand {
    std::uint16_t bus = 0, target = 0, lun = 0;
    std::uint8_t direction = 0, cdbLength = 0;
    std::vector<std::uint8_t> cdb;      // all 16 bytes
    std::vector<std::uint8_t> dataOut;  // after the record
    std::uint32_t reqLen = 0, capacity = 0;
};

inline nlohmann::json PortConfig(const nlohmann::json& extra = nlohmann::json::object(),
                                 const nlohmann::json& network = nullptr) {
    hxsim::fw::RegisterAdapterKind();
    nlohmann::json port = {{"number", 0}, {"driver", "vna6xxx"}, {"interrupt", 11}, {"kind", "adapter"},
                           {"model", "vne6b42"}};
    for (const auto& [key, value] : extra.items()) port[key] = value;
    nlohmann::json config = {{"ports", nlohmann::json::array({port})}};
    if (network.is_object()) config["network"] = network;
    return config;
}

class ScsiPort {
public:
    explicit ScsiPort(const nlohmann::json& config = PortConfig()) : sim_(config) {
        EXPECT_TRUE(sim_.ok()) << sim_.error();
        EXPECT_EQ(HXOpenDeviceiSCSI(0, &handle_), 0u);
        sim_.ClearJournal();
    }
    ~ScsiPort() {
        if (handle_ != 0) HXCloseDeviceiSCSI(handle_);
    }
    ScsiPort(const ScsiPort&) = delete;
    ScsiPort& operator=(const ScsiPort&) = delete;

    HX_UINT32 handle() const { return handle_; }
    test::InProcessSim& sim() { return sim_; }

    // Saves an active target entry (RAM and flash) that logs in to address:port.
    HX_UINT32 SaveTarget(HX_UINT32 tid, const std::string& name, const std::uint8_t (&address)[4], std::uint16_t port) {
        DDB_ENTRY e{};
        std::strncpy(reinterpret_cast<char*>(e.TargetName), name.c_str(), sizeof e.TargetName - 1);
        std::memcpy(e.TargetAddr.IPAddress, address, 4);
        StoreLe16(&e, DDB_PS_TARGET_PORT, port);
        e.State = 1;
        e.FlashDDBIndex = 0xFFFF;
        return HXSetDDBEntry(handle_, &e, tid);
    }
    HX_UINT32 State(HX_UINT32 tid) {
        DDB_ENTRY e{};
        EXPECT_EQ(HXGetDDBEntry(handle_, &e, tid), 0u);
        return e.State;
    }

    std::vector<SentCommand> Commands() {
        std::vector<SentCommand> out;
        for (const auto& e : sim_.Journal()) {
            if (e.command != EXT_CC_SEND_SCSI_PASSTHRU || e.request.size() < HX_IOCTL_DATA_OFFSET + kRecordSize) continue;
            const std::uint8_t* r = e.request.data() + HX_IOCTL_DATA_OFFSET;
            SentCommand c;
            c.bus = LoadLe16(r, 0);
            c.target = LoadLe16(r, 2);
            c.lun = LoadLe16(r, 4);
            c.direction = r[16];
            c.cdbLength = r[17];
            c.cdb.assign(r + 18, r + 34);
            c.reqLen = e.reqLen;
            c.capacity = e.respCapacity;
            if (e.reqLen > kRecordSize) c.dataOut.assign(r + kRecordSize, r + e.reqLen);
            out.push_back(c);
        }
        return out;
    }

private:
    test::InProcessSim sim_;
    HX_UINT32 handle_ = 0;
};

// A driver rule that answers one kind of command (by operation code) with
// CHECK CONDITION and the given fixed-format sense key, without the target.
inline hxsim::FaultRule RefuseCommand(std::uint8_t opcode, std::uint8_t senseKey, int uses = 1) {
    hxsim::FaultRule rule;
    rule.name = "refuse";
    rule.action = "reply";
    rule.uses = uses;
    rule.port = 0;
    rule.command = EXT_CC_SEND_SCSI_PASSTHRU;
    rule.dataOffset = 18;
    rule.dataPrefix = {opcode};
    rule.status = 15;
    rule.detailStatus = 0x02;
    rule.data.assign(kRecordSize, 0);
    rule.data[50] = 0x70;
    rule.data[52] = senseKey;
    rule.data[57] = 10;
    rule.data[62] = 0x20;  // INVALID COMMAND OPERATION CODE
    return rule;
}

// A driver rule that answers a command GOOD with these data-in bytes.
inline hxsim::FaultRule AnswerCommand(std::uint8_t opcode, const std::vector<std::uint8_t>& dataIn, int uses = 1) {
    hxsim::FaultRule rule;
    rule.name = "answer";
    rule.action = "reply";
    rule.uses = uses;
    rule.port = 0;
    rule.command = EXT_CC_SEND_SCSI_PASSTHRU;
    rule.dataOffset = 18;
    rule.dataPrefix = {opcode};
    rule.status = 0;
    rule.data.assign(kRecordSize, 0);
    rule.data.insert(rule.data.end(), dataIn.begin(), dataIn.end());
    return rule;
}

}  // namespace hxm::scsitest
