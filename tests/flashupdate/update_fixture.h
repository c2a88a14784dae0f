// One opened simulated adapter of a later-series family for the flash update
// tests: the library in front of the in-process simulator, the update
// switches of the feature masks on, the virtual clock for the pauses, flash
// image files written into the test's folder, and the adapter's flash as the
// simulator keeps it (its state file) for comparing before and after.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ground/le.h"
#include "hxm/hxm.h"
#include "osdep/osd_hooks.h"
#include "sim/firmware/adapter_kind.h"
#include "sim/firmware/models.h"
#include "sim/image/flash_file.h"
#include "sim/image/flash_layout.h"
#include "sim/image/vpd_image.h"
#include "support/sim_fixture.h"

namespace hxm::flashtest {

inline constexpr std::uint32_t kRawFlashType = 0x8E000000;

struct Family {
    const char* board;
    const char* family;  // of the flash file
    std::vector<HX_UINT32> progress;
    std::vector<std::uint8_t> regions;  // written, in order, VPD last
};

inline const std::vector<Family>& Families() {
    static const std::vector<Family> kFamilies = {
        {"vne6b42", "harrier", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, 0x97, 0x81}},
        {"vne6c42", "kestrel", {1, 11, 4, 2, 3, 5, 6, 7, 12, 13, 8, 9, 14, 15, 10},
         {0x07, 0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0xA4, 0x01, 0x97, 0x81, 0x14, 0x16}},
        {"vne6d42", "osprey", {1, 4, 2, 3, 5, 6, 7, 8, 16, 17, 9, 10},
         {0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0x97, 0xA3, 0xB1, 0x81}},
    };
    return kFamilies;
}

// Progress codes of the running update (the callback takes no context).
inline std::vector<HX_UINT32>& ProgressSeen() {
    static std::vector<HX_UINT32> seen;
    return seen;
}
inline void RecordProgress(HX_UINT32 code) { ProgressSeen().push_back(code); }

class UpdatePort {
public:
    explicit UpdatePort(const char* board) {
        hxsim::fw::RegisterAdapterKind();
        sim_ = std::make_unique<test::InProcessSim>(nlohmann::json{
            {"ports",
             {{{"number", 0}, {"driver", "vna61xx"}, {"interrupt", 11}, {"kind", hxsim::fw::kKindAdapter},
               {"model", board}}}}});
        if (!sim_->ok()) {
            problem_ = sim_->error();
            return;
        }
        HX_API_FEATURES features{};
        HXIGetAPIFeatures(&features);
        savedMask2_ = features.featureMask2;
        features.featureMask2 |= 0x01 | 0x02 | 0x04 | 0x08;
        HXISetAPIFeatures(&features);
        hxm_osd_use_virtual_clock(1, 1'700'000'000'000ull);
        HX_UINT32 count = 0;
        if (HXGetHBACount(0, &count) != 0 || count != 1 || HXOpenDeviceiSCSI(0, &handle_) != 0) {
            problem_ = "the adapter does not open";
            return;
        }
        sim_->ClearJournal();
    }
    ~UpdatePort() {
        if (handle_ != 0) HXCloseDeviceiSCSI(handle_);
        hxm_osd_use_virtual_clock(0, 0);
        HX_API_FEATURES features{};
        HXIGetAPIFeatures(&features);
        features.featureMask2 = savedMask2_;
        HXISetAPIFeatures(&features);
        sim_.reset();
    }
    UpdatePort(const UpdatePort&) = delete;
    UpdatePort& operator=(const UpdatePort&) = delete;

    const std::string& problem() const { return problem_; }
    HX_UINT32 handle() const { return handle_; }
    test::InProcessSim& sim() { return *sim_; }

    // A flash image file built from the plan, in the state folder.
    std::string WriteFile(const nlohmann::json& plan, const std::string& name = "image.bin") {
        std::string error;
        auto file = hxsim::image::BuildFlashFile(plan, error);
        EXPECT_TRUE(file) << error;
        const auto path = (sim_->stateDir() / name).string();
        std::ofstream out(path, std::ios::binary);
        if (file) out.write(reinterpret_cast<const char*>(file->bytes.data()), static_cast<std::streamsize>(file->bytes.size()));
        return path;
    }

    // The whole flash as the simulator saved it.
    std::vector<std::uint8_t> Flash() {
        std::ifstream in(sim_->stateDir() / "state" / "port0.flash", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static hxsim::image::LayoutTable Layout(const std::vector<std::uint8_t>& flash) {
        if (flash.size() < 0x3F1000 + 8) return {};
        auto t = hxsim::image::DecodeLayoutTable(std::span<const std::uint8_t>(flash).subspan(0x3F1000));
        return t ? *t : hxsim::image::LayoutTable{};
    }
    static std::vector<std::uint8_t> Region(const std::vector<std::uint8_t>& flash, std::uint8_t code) {
        const auto table = Layout(flash);
        const auto* e = hxsim::image::FindRegion(table, code);
        if (e == nullptr || e->start + e->size > flash.size()) return {};
        return std::vector<std::uint8_t>(flash.begin() + e->start, flash.begin() + e->start + e->size);
    }

    // The regions the raw flash writes since the journal was cleared went to,
    // in order, each once per run of writes.
    std::vector<std::uint8_t> RegionsWritten() {
        const auto table = Layout(Flash());
        std::vector<std::uint8_t> out;
        for (const auto& e : sim_->Journal()) {
            if (e.command != INT_CC_SET_DATA || e.request.size() < 140 + 12) continue;
            const std::uint32_t word = LoadLe32(e.request.data(), 140 + 8);
            if ((word & 0xFF000000u) != kRawFlashType) continue;
            const std::uint32_t address = word & 0xFFFFFF;
            for (const auto& r : table.entries) {
                if (address >= r.start && address <= r.end) {
                    if (out.empty() || out.back() != r.code) out.push_back(r.code);
                    break;
                }
            }
        }
        return out;
    }

private:
    std::unique_ptr<test::InProcessSim> sim_;
    HX_UINT32 handle_ = 0;
    HX_UINT32 savedMask2_ = 0;
    std::string problem_;
};

// The VPD fields of a VPD region.
inline std::optional<hxsim::image::ParsedVpd> ParseVpdRegion(const std::vector<std::uint8_t>& region) {
    if (region.size() < 1024) return std::nullopt;
    return hxsim::image::ParseVpd(std::span<const std::uint8_t>(region).first(1024));
}

}  // namespace hxm::flashtest
