// One simulated adapter port behind adapter-table entry 1 for the target
// database tests: the port's device opened into the entry with the model and
// limits the open sets, the virtual clock on, the feature masks restored
// after, and readers of what the simulator received and holds.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/flash_layout.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "hxm/hxm.h"
#include "osdep/osd_hooks.h"
#include "sim/firmware/adapter.h"
#include "sim/firmware/models.h"
#include "sim/image/flash_layout.h"
#include "support/table_entry.h"
#include "support/test_sim.h"

namespace hxm::ddbtest {

inline constexpr HX_UINT32 kHandle = 1;
inline constexpr std::uint32_t kMailboxType = 0x83000000;

// A data passthru request as the adapter received it; for mailbox sets the
// registers and the data after them.
struct Sent {
    std::uint32_t command = 0;  // INT_CC_GET_DATA / INT_CC_SET_DATA / other control code
    std::uint16_t instance = 0;
    std::uint32_t dataLen = 0;
    std::uint32_t offsetWord = 0;
    std::uint32_t options = 0;
    std::vector<std::uint8_t> data;     // request data bytes (passthru: the record's data part)
    std::vector<std::uint8_t> reply;    // reply data bytes (passthru: the record's data part)
    std::uint32_t status = 0;
    std::uint32_t type() const { return offsetWord & 0xFF000000u; }
    std::uint32_t reg(unsigned i) const { return data.size() >= 4 * i + 4 ? LoadLe32(data.data(), 4 * i) : 0; }
};

struct PortSetup {
    HX_UINT32 model = HX_MODEL_6B42;
    const char* board = nullptr;   // catalogue name; by default the plain board of the model
    std::uint16_t boardPort = 0;   // which port of the board entry 1 is
};

class DdbPort {
public:
    explicit DdbPort(const PortSetup& setup = {}) : setup_(setup) {
        InitGlobalDevice();
        ClearFlashLayoutCache(kHandle);
        test::UseAdapterKind();
        savedMask1_ = FeatureMask1.load();
        savedMask2_ = featureMask2.load();
        FeatureMask1 = 0;
        featureMask2 = 0;
        nlohmann::json port = {{"number", 0},
                               {"driver", "vna61xx"},
                               {"interrupt", 11},
                               {"kind", hxsim::fw::kKindAdapter},
                               {"model", board()},
                               {"boardPort", setup.boardPort},
                               // The target database without a network: active entries count as logged in.
                               {"sessions", "assumed"}};
        sim_ = std::make_unique<test::TestSim>(nlohmann::json{{"ports", {port}}});
        EXPECT_TRUE(sim_->ok()) << sim_->error();
        entry_ = std::make_unique<test::ScopedTableEntry>(kHandle, 0);
        EXPECT_TRUE(entry_->ok()) << entry_->osError();
        GlobalDevice& d = globalDevice[kHandle];
        d.hbaModel = setup.model;
        d.physicalPortNum = setup.boardPort;
        switch (setup.model) {
            case HX_MODEL_6110: d.maxFlashDDBs = 64, d.maxRamDDBs = 512, d.maxCHAPEntries = 128; break;
            case HX_MODEL_6122:
            case HX_MODEL_6132: d.maxFlashDDBs = 64, d.maxRamDDBs = 256, d.maxCHAPEntries = 128; break;
            default: d.maxFlashDDBs = 512, d.maxRamDDBs = 512, d.maxCHAPEntries = 512; break;
        }
        hxm_osd_use_virtual_clock(1, 1'700'000'000'000ull);
        sim_->ClearJournal();
    }
    ~DdbPort() {
        entry_.reset();
        ClearFlashLayoutCache(kHandle);
        InitGlobalDevice();
        sim_.reset();
        hxm_osd_use_virtual_clock(0, 0);
        FeatureMask1 = savedMask1_;
        featureMask2 = savedMask2_;
    }
    DdbPort(const DdbPort&) = delete;
    DdbPort& operator=(const DdbPort&) = delete;

    const char* board() const {
        if (setup_.board != nullptr) return setup_.board;
        switch (setup_.model) {
            case HX_MODEL_6B42: return "vne6b42";
            case HX_MODEL_6C42: return "vne6c42";
            case HX_MODEL_6110: return "vna6110";
            case HX_MODEL_6122: return "vna6122";
            default: return "vna6132";
        }
    }
    GlobalDevice& device() { return globalDevice[kHandle]; }
    test::TestSim& sim() { return *sim_; }
    void ClearJournal() { sim_->ClearJournal(); }
    void AddFault(const hxsim::FaultRule& rule) { sim_->AddFault(rule); }

    // Every request since the journal was last cleared.
    std::vector<Sent> Requests() {
        std::vector<Sent> out;
        for (const auto& e : sim_->Journal()) out.push_back(Decode(e));
        return out;
    }
    // Only the mailbox sets (one per command sent).
    std::vector<Sent> MailboxCommands() {
        std::vector<Sent> out;
        for (const auto& s : Requests())
            if (s.command == INT_CC_SET_DATA && s.type() == kMailboxType) out.push_back(s);
        return out;
    }
    // Passthru requests of one data type (0x8E000000, 0x8A000000, ...) and direction.
    std::vector<Sent> Passthrus(std::uint32_t type, bool set) {
        std::vector<Sent> out;
        for (const auto& s : Requests())
            if (s.command == (set ? INT_CC_SET_DATA : INT_CC_GET_DATA) && s.type() == type) out.push_back(s);
        return out;
    }
    // Raw flash reads of the target entries (not those of the flash layout table).
    std::vector<Sent> EntryReads() {
        std::vector<Sent> out;
        for (const auto& s : Passthrus(0x8E000000, false))
            if ((s.offsetWord & 0xFFFFFF) < kFltHeaderAddress) out.push_back(s);
        return out;
    }
    std::size_t Count(std::uint32_t controlCode) {
        std::size_t n = 0;
        for (const auto& s : Requests()) n += s.command == controlCode ? 1 : 0;
        return n;
    }

    // The flash as the simulator keeps it in its state folder.
    std::vector<std::uint8_t> FlashFile() const {
        std::ifstream in(sim_->deviceStateDir() / "port0.flash", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Start of the target-entry region in flash.
    std::uint32_t TargetRegionStart() const {
        const auto bytes = FlashFile();
        if (bytes.size() <= kFltHeaderAddress) return 0;
        auto table = hxsim::image::DecodeLayoutTable(std::span<const std::uint8_t>(bytes).subspan(kFltHeaderAddress));
        if (!table) return 0;
        const auto* region = hxsim::image::FindRegion(*table, 0x6A);
        return region != nullptr ? region->start : 0;
    }
    // Flash entry tid of this port, as held in the state file.
    std::vector<std::uint8_t> FlashEntry(std::uint32_t tid) const {
        const auto bytes = FlashFile();
        const std::size_t at = TargetRegionStart() +
                               static_cast<std::size_t>(setup_.boardPort) * globalDevice[kHandle].maxFlashDDBs * 512 +
                               static_cast<std::size_t>(tid) * 512;
        if (at + 512 > bytes.size()) return {};
        return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 512)};
    }

    // A fault rule of the adapter's own actions on port 0.
    static hxsim::FaultRule DeviceRule(const char* action, nlohmann::json args, int uses = 1) {
        hxsim::FaultRule rule;
        rule.action = action;
        rule.port = 0;
        rule.uses = uses;
        rule.args = std::move(args);
        return rule;
    }

private:
    static Sent Decode(const hxsim::JournalEntry& e) {
        Sent s;
        s.command = e.command;
        s.instance = e.instance;
        s.status = e.status;
        const std::size_t kData = HX_IOCTL_DATA_OFFSET;
        if (e.request.size() < kData) return s;
        const std::uint8_t* rec = e.request.data() + kData;
        const std::size_t avail = e.request.size() - kData;
        const bool passthru = e.command == INT_CC_GET_DATA || e.command == INT_CC_SET_DATA;
        if (!passthru) {
            s.data.assign(rec, rec + std::min<std::size_t>(avail, e.reqLen));
            s.reply.assign(e.response.begin(), e.response.end());
            return s;
        }
        if (avail < 16) return s;
        s.dataLen = LoadLe32(rec, 4);
        s.offsetWord = LoadLe32(rec, 8);
        // The legacy form only for mailbox records on first-series adapters.
        const bool legacy = e.reqLen == 16400 && !vnutil_IsGen2OrLater(globalDevice[kHandle].hbaModel);
        const std::size_t dataAt = legacy ? 12 : 16;
        s.options = legacy ? (avail >= 16400 ? LoadLe32(rec, 16396) : 0) : LoadLe32(rec, 12);
        const std::size_t n = std::min<std::size_t>(s.dataLen, avail > dataAt ? avail - dataAt : 0);
        s.data.assign(rec + dataAt, rec + dataAt + n);
        if (e.response.size() > dataAt) {
            const std::size_t rn = std::min<std::size_t>(LoadLe32(e.response.data(), 4), e.response.size() - dataAt);
            s.reply.assign(e.response.begin() + static_cast<std::ptrdiff_t>(dataAt),
                           e.response.begin() + static_cast<std::ptrdiff_t>(dataAt + rn));
        }
        return s;
    }

    PortSetup setup_;
    HX_UINT32 savedMask1_ = 0;
    HX_UINT32 savedMask2_ = 0;
    std::unique_ptr<test::TestSim> sim_;
    std::unique_ptr<test::ScopedTableEntry> entry_;
};

// An active IPv4 target with a name, an address and the port 3260.
inline DDB_ENTRY Target(const char* name, std::uint8_t lastOctet = 10) {
    DDB_ENTRY e{};
    std::strncpy(reinterpret_cast<char*>(e.TargetName), name, sizeof e.TargetName - 1);
    const std::uint8_t ip[4] = {192, 168, 5, lastOctet};
    std::memcpy(e.TargetAddr.IPAddress, ip, 4);
    StoreLe16(&e, DDB_PS_TARGET_PORT, 3260);
    e.State = 1;
    e.FlashDDBIndex = 0xFFFF;
    return e;
}

inline std::string Name(const DDB_ENTRY& e) { return reinterpret_cast<const char*>(e.TargetName); }

inline std::uint64_t SleptMs() { return hxm_osd_virtual_slept_ms(); }

}  // namespace hxm::ddbtest
