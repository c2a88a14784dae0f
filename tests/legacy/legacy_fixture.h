// Fixtures of the legacy update tests: files in a temporary folder, and one
// simulated adapter port behind a table entry with the requests it received.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "hxm/hxm.h"
#include "osdep/osd_hooks.h"
#include "sim/firmware/adapter_kind.h"
#include "sim/firmware/models.h"
#include "support/sim_fixture.h"

namespace hxm::legacytest {

using Bytes = std::vector<std::uint8_t>;

// Files of one test in a folder of their own.
class Files {
public:
    Files() : dir_("hxm_legacy") {}
    std::string Write(const std::string& name, const Bytes& bytes) {
        const auto path = dir_.path() / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    test::TempDir dir_;
};

// A table entry with only a model code (no adapter behind it), for the file
// checks that judge images against the adapter's model.
class ModelOnlyEntry {
public:
    explicit ModelOnlyEntry(HX_UINT32 model, HX_UINT32 handle = 7) : handle_(handle) {
        ResetGlobalDeviceEntry(globalDevice[handle_]);
        globalDevice[handle_].hbaModel = model;
    }
    ~ModelOnlyEntry() { ResetGlobalDeviceEntry(globalDevice[handle_]); }
    HX_UINT32 handle() const { return handle_; }

private:
    HX_UINT32 handle_;
};

// featureMask2 set for the lifetime, then restored.
class ScopedMask2 {
public:
    explicit ScopedMask2(HX_UINT32 mask2) {
        HXIGetAPIFeatures(&saved_);
        HX_API_FEATURES set = saved_;
        set.featureMask2 = mask2;
        HXISetAPIFeatures(&set);
    }
    ~ScopedMask2() { HXISetAPIFeatures(&saved_); }
    ScopedMask2(const ScopedMask2&) = delete;
    ScopedMask2& operator=(const ScopedMask2&) = delete;

private:
    HX_API_FEATURES saved_{};
};

// One request the adapter received, decoded as a legacy data record.
struct Sent {
    std::uint32_t command = 0;
    std::uint32_t reqLen = 0;
    std::uint32_t word0 = 0;  // Selector, or the Gen1 write's request type
    std::uint32_t dataLen = 0;
    std::uint32_t offsetWord = 0;
    std::uint32_t options = 0;
    Bytes data;
};

class LegacyPort {
public:
    LegacyPort(const char* board, HX_UINT32 model, HX_UINT32 handle = 3) : handle_(handle) {
        hxsim::fw::RegisterAdapterKind();
        hxm_osd_use_virtual_clock(1, 0);
        ResetGlobalDeviceEntry(globalDevice[handle_]);
        ClearFlashLayoutCache(handle_);
        nlohmann::json config = {{"ports",
                                  {{{"number", 0},
                                    {"driver", "vna61xx"},
                                    {"interrupt", 11},
                                    {"kind", hxsim::fw::kKindAdapter},
                                    {"model", board}}}}};
        sim_ = std::make_unique<test::InProcessSim>(config);
        EXPECT_TRUE(sim_->ok()) << sim_->error();
        if (!sim_->ok()) return;  // every request then fails; the test fails without crashing
        entry_ = std::make_unique<test::ScopedTableEntry>(handle_, 0);
        EXPECT_TRUE(entry_->ok()) << entry_->osError();
        globalDevice[handle_].hbaModel = model;
        sim_->ClearJournal();
    }
    ~LegacyPort() {
        entry_.reset();
        ClearFlashLayoutCache(handle_);
        ResetGlobalDeviceEntry(globalDevice[handle_]);
        sim_.reset();
        hxm_osd_use_virtual_clock(0, 0);
    }
    LegacyPort(const LegacyPort&) = delete;
    LegacyPort& operator=(const LegacyPort&) = delete;

    HX_UINT32 handle() const { return handle_; }
    test::InProcessSim& sim() { return *sim_; }
    bool ok() const { return sim_->ok() && entry_ != nullptr && entry_->ok(); }
    void ClearJournal() {
        if (sim_->ok()) sim_->ClearJournal();
    }

    std::vector<Sent> Requests() {
        std::vector<Sent> out;
        if (!sim_->ok()) return out;
        for (const auto& e : sim_->Journal()) {
            Sent s;
            s.command = e.command;
            s.reqLen = e.reqLen;
            if (e.request.size() >= HX_IOCTL_DATA_OFFSET + 12) {
                const std::uint8_t* rec = e.request.data() + HX_IOCTL_DATA_OFFSET;
                const std::size_t avail = e.request.size() - HX_IOCTL_DATA_OFFSET;
                s.word0 = LoadLe32(rec, 0);
                s.dataLen = LoadLe32(rec, 4);
                s.offsetWord = LoadLe32(rec, 8);
                if (e.reqLen == kPassthruLegacySize && avail >= kPassthruLegacySize) {
                    s.options = LoadLe32(rec, kPassthruLegacyOptionsOffset);
                    s.data.assign(rec + kPassthruLegacyDataOffset,
                                  rec + kPassthruLegacyDataOffset + std::min<std::size_t>(s.dataLen, kPassthruLegacyData));
                }
            } else if (e.request.size() >= HX_IOCTL_DATA_OFFSET + 4) {
                s.word0 = LoadLe32(e.request.data(), HX_IOCTL_DATA_OFFSET);
            }
            out.push_back(std::move(s));
        }
        return out;
    }
    std::vector<Sent> Requests(std::uint32_t command) {
        std::vector<Sent> out;
        for (auto& s : Requests())
            if (s.command == command) out.push_back(std::move(s));
        return out;
    }

    // Reads a data area of the adapter through the library.
    Bytes ReadArea(HX_UINT32 type, HX_UINT32 offset, HX_UINT32 length) {
        Bytes out(length);
        for (HX_UINT32 done = 0; done < length;) {
            const HX_UINT32 n = std::min<HX_UINT32>(length - done, 16384);
            EXPECT_EQ(GetDataPassthru(handle_, type, n, 0, offset + done, out.data() + done), 0u);
            done += n;
        }
        return out;
    }

    // The next `uses` requests of `command` whose word at dataOffset of the
    // request data is `word` fail with the driver status (and error code).
    void Fail(std::uint32_t command, std::uint32_t dataOffset, std::optional<std::uint32_t> word,
              std::uint32_t status, std::uint16_t driverErrorCode = 0, int uses = 1) {
        hxsim::FaultRule rule;
        rule.action = "reply";
        rule.name = "fail";
        rule.uses = uses;
        rule.command = command;
        rule.dataOffset = dataOffset;
        rule.dataWord = word;
        rule.status = status;
        rule.driverErrorCode = driverErrorCode;
        if (sim_->ok()) sim_->AddFault(rule);
    }

private:
    HX_UINT32 handle_;
    std::unique_ptr<test::InProcessSim> sim_;
    std::unique_ptr<test::ScopedTableEntry> entry_;
};

}  // namespace hxm::legacytest
