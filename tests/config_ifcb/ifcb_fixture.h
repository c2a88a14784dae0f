// One simulated adapter of a chosen catalogue board, served in this process
// from a state folder that outlives restarts of the simulator, with its port
// device in an adapter table entry whose model is detected the way the open
// does it, and helpers to read the journal's passthru and driver requests.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/ifcb_records.h"
#include "firmware/data_passthru.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "ground/model.h"
#include "hxm/hxm.h"
#include "sim/driver/embedded.h"
#include "sim/firmware/adapter_kind.h"
#include "sim/firmware/ifcb_image.h"
#include "support/sim_fixture.h"

namespace hxm::ifcbtest {

inline constexpr HX_UINT32 kEntry = 7;

// A board of the simulator's catalogue and the model code it is detected as.
struct Board {
    const char* name;
    HX_UINT32 model;
};
inline constexpr Board kVna6110{"vna6110", HX_MODEL_6110};
inline constexpr Board kVna6122{"vna6122", HX_MODEL_6122};
inline constexpr Board kVna6132{"vna6132", HX_MODEL_6132};
inline constexpr Board kVne6b42{"vne6b42", HX_MODEL_6B42};
inline constexpr Board kVne6c42{"vne6c42", HX_MODEL_6C42};

inline void PrintTo(const Board& board, std::ostream* os) { *os << board.name; }
inline std::string BoardName(const testing::TestParamInfo<Board>& info) { return info.param.name; }

// One data passthru request as the adapter received it.
struct Passthru {
    std::uint32_t command = 0;
    std::uint32_t typeOffset = 0;
    std::uint32_t options = 0;
    std::vector<std::uint8_t> data;
};

class SimAdapter {
public:
    explicit SimAdapter(const Board& board) : board_(board), dir_("hxm_ifcb") { Start(); }
    ~SimAdapter() { Stop(); }
    SimAdapter(const SimAdapter&) = delete;
    SimAdapter& operator=(const SimAdapter&) = delete;

    // The simulator stops and starts again on the same state folder, as the
    // adapter would after a reboot; the table entry is opened again.
    void Restart() {
        Stop();
        Start();
    }

    bool ok() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }
    HX_UINT32 handle() const { return kEntry; }
    HX_UINT32 model() const { return board_.model; }
    GlobalDevice& device() const { return globalDevice[kEntry]; }
    hxsim::Driver& driver() { return sim_->driver(); }

    void ClearJournal() { driver().journal().Clear(); }
    std::vector<hxsim::JournalEntry> Journal() { return driver().journal().Entries(); }
    // Requests of a command (and sub-code) since the journal was cleared.
    std::vector<hxsim::JournalEntry> Sent(std::uint32_t command, std::optional<std::uint16_t> subCode = {}) {
        std::vector<hxsim::JournalEntry> out;
        for (auto& e : Journal())
            if (e.command == command && (!subCode || e.subCode == *subCode)) out.push_back(std::move(e));
        return out;
    }
    std::vector<Passthru> Passthrus() {
        std::vector<Passthru> out;
        for (const auto& e : Journal()) {
            if (e.command != INT_CC_GET_DATA && e.command != INT_CC_SET_DATA) continue;
            if (e.request.size() < HX_IOCTL_DATA_OFFSET + 16) continue;
            const std::uint8_t* rec = e.request.data() + HX_IOCTL_DATA_OFFSET;
            const bool legacy = e.reqLen == kPassthruLegacySize;
            const bool form64 = !legacy || vnutil_IsGen2OrLater(board_.model);
            Passthru p;
            p.command = e.command;
            p.typeOffset = LoadLe32(rec, kPassthruTypeOffsetOffset);
            const std::size_t dataAt = form64 ? kPassthru64DataOffset : kPassthruLegacyDataOffset;
            p.options = LoadLe32(rec, form64 ? kPassthru64OptionsOffset : kPassthruLegacyOptionsOffset);
            const std::uint32_t len = LoadLe32(rec, kPassthruDataLenOffset);
            if (e.request.size() >= HX_IOCTL_DATA_OFFSET + dataAt + len)
                p.data.assign(rec + dataAt, rec + dataAt + len);
            out.push_back(std::move(p));
        }
        return out;
    }
    std::vector<Passthru> Sets() {
        std::vector<Passthru> out;
        for (auto& p : Passthrus())
            if (p.command == INT_CC_SET_DATA) out.push_back(std::move(p));
        return out;
    }

    // The firmware's blocks as the adapter holds them (read through the
    // data passthru, outside the journal's view).
    std::vector<std::uint8_t> FlashIfcb() { return Area(HX_DATA_INITFW_FLASH); }
    std::vector<std::uint8_t> RamIfcb() { return Area(HX_DATA_INITFW_RAM); }

    // The next `uses` requests of the command and sub-code fail with the
    // driver status; dataWord narrows them to a passthru data type.
    void Fail(std::uint32_t command, std::uint16_t subCode, std::uint32_t status,
              std::optional<std::uint32_t> typeOffset = {}, int uses = 1) {
        hxsim::FaultRule rule;
        rule.action = "reply";
        rule.name = "test-fail";
        rule.uses = uses;
        rule.command = command;
        rule.subCode = subCode;
        if (typeOffset) {
            rule.dataOffset = kPassthruTypeOffsetOffset;
            rule.dataWord = *typeOffset;
        }
        rule.status = status;
        driver().faults().Add(std::move(rule));
    }
    // The next request of the command and sub-code is answered with data.
    void Answer(std::uint32_t command, std::uint16_t subCode, std::vector<std::uint8_t> data) {
        hxsim::FaultRule rule;
        rule.action = "reply";
        rule.name = "test-answer";
        rule.command = command;
        rule.subCode = subCode;
        rule.status = 0;
        rule.data = std::move(data);
        driver().faults().Add(std::move(rule));
    }

private:
    void Start() {
        hxsim::fw::RegisterAdapterKind();
        const nlohmann::json port = {{"number", 0}, {"driver", "vna61xx"}, {"interrupt", 11},
                                     {"kind", "adapter"}, {"model", board_.name}};
        const auto config = test::WriteConfigFile(dir_.path(), {{"ports", nlohmann::json::array({port})}});
        std::string error;
        sim_ = hxsim::EmbeddedDriver::Start(dir_.path() / "state", config, error);
        if (sim_ == nullptr) {
            problem_ = error;
            return;
        }
        ResetGlobalDeviceEntry(globalDevice[kEntry]);
        entry_ = std::make_unique<test::ScopedTableEntry>(kEntry, 0);
        if (!entry_->ok()) {
            problem_ = "port device did not open";
            return;
        }
        // What the open does: model detection, then the ACB probe.
        HX_UINT32 model = 0;
        if (vnutil_GetHbaModel(kEntry, &model) != 0 || model != board_.model) {
            problem_ = "model detection gave " + std::to_string(model);
            return;
        }
        globalDevice[kEntry].hbaModel = model;
        HX_UINT32 reason = 0;
        HXGetACBNotSupported(kEntry, &reason);
        globalDevice[kEntry].acbNotSupported = reason;
        ClearJournal();
    }
    void Stop() {
        entry_.reset();
        ResetGlobalDeviceEntry(globalDevice[kEntry]);
        sim_.reset();
    }
    std::vector<std::uint8_t> Area(HX_UINT32 type) {
        std::vector<std::uint8_t> out(kIfcbSize);
        EXPECT_EQ(GetDataPassthru(kEntry, type, static_cast<HX_UINT32>(kIfcbSize), 0, 0, out.data()), 0u);
        return out;
    }

    Board board_;
    test::TempDir dir_;
    std::unique_ptr<hxsim::EmbeddedDriver> sim_;
    std::unique_ptr<test::ScopedTableEntry> entry_;
    std::string problem_;
};

// A fixture over boards.
class BoardTest : public testing::TestWithParam<Board> {
protected:
    void SetUp() override {
        adapter_ = std::make_unique<SimAdapter>(GetParam());
        ASSERT_TRUE(adapter_->ok()) << adapter_->problem();
    }
    void TearDown() override { adapter_.reset(); }
    SimAdapter& sim() { return *adapter_; }
    HX_UINT32 h() const { return adapter_->handle(); }

private:
    std::unique_ptr<SimAdapter> adapter_;
};

// The bytes of a block that no API record carries still hold what the
// simulated factory put there.
inline void ExpectPassThroughBytesKept(const std::vector<std::uint8_t>& block) {
    for (const auto& r : hxsim::fw::PassThroughRanges())
        for (std::size_t i = r.from; i < r.to; ++i)
            ASSERT_EQ(block[i], hxsim::fw::PassThroughByte(i)) << "IFCB byte 0x" << std::hex << i;
}

// The saved configuration as the API shows it.
inline ISCSI_INIT_FW ReadFlash(HX_UINT32 h) {
    ISCSI_INIT_FW fw;
    std::memset(&fw, 0, sizeof fw);
    EXPECT_EQ(HXGetInitFWFlash(h, &fw), 0u);
    return fw;
}

inline void SetIpv4(ISCSIIPADDR& a, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    std::memset(a.IPAddress, 0, sizeof a.IPAddress);
    a.IPAddress[0] = b0, a.IPAddress[1] = b1, a.IPAddress[2] = b2, a.IPAddress[3] = b3;
    a.Type = HX_IPADDR_TYPE_IPV4;
}

}  // namespace hxm::ifcbtest
