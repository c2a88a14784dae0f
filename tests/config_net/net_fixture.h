// One simulated adapter port opened through the public API (count, open),
// with the virtual clock on, and readers of what the simulator received (the
// journal) and holds (its flash and NVRAM state files).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "hxm/hxm.h"
#include "osdep/osd_hooks.h"
#include "sim/firmware/models.h"
#include "sim/image/flash_layout.h"
#include "support/test_sim.h"

namespace hxm::nettest {

// Brings up one simulated board and gives tests two views of it: the requests the library sent and
// the state the simulator saved. NetPort's constructor sets process-wide globals, starts the
// simulator and opens port 0, and its destructor closes the port and resets shared state, so two
// should not live at once. Tests check ok() first, make their calls with h(), then read Sent_(),
// FlashWrites() or NvramWrites(), which filter what Journal() decodes. A fault rule has to be
// added before the call it is meant for.
inline constexpr HX_UINT32 kEnable6D42 = 0x01;

// A request of the journal: its command, sub-code and request data (the
// bytes after the 140-byte envelope), and for data passthru records the
// type/offset word and the data part.
struct Sent {
    std::uint32_t command = 0;
    std::uint16_t subCode = 0;
    std::uint32_t param = 0;
    std::uint32_t status = 0;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> reply;
    std::uint32_t typeOffset = 0;       // passthru only
    std::uint32_t options = 0;          // passthru only
    std::vector<std::uint8_t> payload;  // passthru only: the record's data part
};

// Owns the simulator and the open handle. A failed start is kept as text for the test to check,
// because gtest's ASSERT macros cannot be used in a constructor.
class NetPort {
public:
    // network: the configuration's "network" object (its address map), if any.
    explicit NetPort(const std::string& board, const nlohmann::json& settings = nlohmann::json::object(),
                     const nlohmann::json& network = nullptr) {
        // Earlier tests in the same process may have left device rows and cached flash layouts, so
        // both are cleared before the simulator starts.
        test::UseAdapterKind();
        InitGlobalDevice();
        for (HX_UINT32 i = 0; i < kAdapterTableSize; ++i) ClearFlashLayoutCache(i);
        featureMask2 = kEnable6D42;
        FeatureMask1 = 0;
        hxm_osd_use_virtual_clock(1, 1'700'000'000'000ull);
        nlohmann::json port = {{"number", 0}, {"driver", "vna6xxx"}, {"interrupt", 11},
                               {"kind", hxsim::fw::kKindAdapter}, {"model", board}};
        // Settings go over the defaults, so a key such as "interrupt" replaces the 11 above.
        for (const auto& [key, value] : settings.items()) port[key] = value;
        nlohmann::json config = {{"ports", {port}}};
        if (network.is_object()) config["network"] = network;
        sim_ = std::make_unique<test::TestSim>(config);
        if (!sim_->ok()) {
            problem_ = sim_->error();
            return;
        }
        HX_UINT32 count = 0;
        HXGetHBACount(0, &count);
        if (const HX_UINT32 rc = HXOpenDeviceiSCSI(0, &handle_); rc != 0) {
            problem_ = "open failed: " + std::to_string(rc);
            return;
        }
        // Drops the requests of the open itself, so tests can count just what their own calls
        // send.
        sim_->ClearJournal();
    }
    ~NetPort() {
        // The close comes while the simulator is still there to answer it; sim_ is released last.
        if (handle_ != 0) HXCloseDeviceiSCSI(handle_);
        for (HX_UINT32 i = 0; i < kAdapterTableSize; ++i) ClearFlashLayoutCache(i);
        InitGlobalDevice();
        featureMask2 = 0;
        hxm_osd_use_virtual_clock(0, 0);
        sim_.reset();
    }
    NetPort(const NetPort&) = delete;
    NetPort& operator=(const NetPort&) = delete;

    bool ok() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }
    HX_UINT32 h() const { return handle_; }
    test::TestSim& sim() { return *sim_; }
    GlobalDevice& device() { return globalDevice[handle_]; }

    std::vector<Sent> Journal() {
        std::vector<Sent> out;
        for (const auto& e : sim_->Journal()) {
            Sent s;
            s.command = e.command;
            s.subCode = e.subCode;
            s.param = e.param;
            s.status = e.status;
            // A request no longer than the envelope leaves data empty. Otherwise the smaller of
            // reqLen and the bytes present is copied: with 160 request bytes and reqLen 8, 20
            // follow the envelope and 8 are kept.
            if (e.request.size() > HX_IOCTL_DATA_OFFSET)
                s.data.assign(e.request.begin() + HX_IOCTL_DATA_OFFSET,
                              e.request.begin() + HX_IOCTL_DATA_OFFSET + std::min<std::size_t>(e.reqLen, e.request.size() - HX_IOCTL_DATA_OFFSET));
            s.reply = e.response;
            if ((e.command == INT_CC_GET_DATA || e.command == INT_CC_SET_DATA) && s.data.size() >= 16) {
                // Size and model decide together: a later board's request that happens to have the
                // legacy size is still read in the 64 layout. The model comes from the device row
                // of the open handle.
                const bool legacy = e.reqLen == kPassthruLegacySize && !vnutil_IsGen2OrLater(device().hbaModel);
                s.typeOffset = LoadLe32(s.data.data(), kPassthruTypeOffsetOffset);
                const std::uint32_t len = LoadLe32(s.data.data(), kPassthruDataLenOffset);
                const std::size_t at = legacy ? kPassthruLegacyDataOffset : kPassthru64DataOffset;
                s.options = legacy && s.data.size() >= kPassthruLegacyOptionsOffset + 4
                                ? LoadLe32(s.data.data(), kPassthruLegacyOptionsOffset)
                                : LoadLe32(s.data.data(), kPassthru64OptionsOffset);
                // A length that runs past the request leaves payload empty rather than partial.
                if (s.data.size() >= at + len) s.payload.assign(s.data.begin() + at, s.data.begin() + at + len);
            }
            out.push_back(std::move(s));
        }
        return out;
    }
    // Requests of one command (and sub-code).
    std::vector<Sent> Sent_(std::uint32_t command, std::optional<std::uint16_t> sub = {}) {
        std::vector<Sent> out;
        for (auto& s : Journal())
            if (s.command == command && (!sub || s.subCode == *sub)) out.push_back(std::move(s));
        return out;
    }
    // Raw flash writes (data type 0x8E) and NVRAM writes (mailbox 0x79).
    std::vector<Sent> FlashWrites() {
        std::vector<Sent> out;
        for (auto& s : Sent_(INT_CC_SET_DATA))
            if ((s.typeOffset & HX_DATA_TYPE_MASK) == HX_DATA_RAW_FLASH) out.push_back(std::move(s));
        return out;
    }
    std::vector<Sent> NvramWrites() {
        std::vector<Sent> out;
        // The mailbox command is the payload's first byte; the empty check keeps that read within
        // bounds.
        for (auto& s : Sent_(INT_CC_SET_DATA))
            if ((s.typeOffset & HX_DATA_TYPE_MASK) == HX_DATA_MAILBOX && !s.payload.empty() &&
                s.payload[0] == 0x79)
                out.push_back(std::move(s));
        return out;
    }

    // The simulator's saved state.
    std::vector<std::uint8_t> StateFile(const char* suffix) {
        // A file that cannot be opened reads as an empty vector. The contents are as of this call,
        // so a test takes one copy before a change and another after it.
        std::ifstream in(sim_->deviceStateDir() / ("port0" + std::string(suffix)), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::uint8_t> Flash() { return StateFile(".flash"); }
    std::vector<std::uint8_t> Nvram() { return StateFile(".nvram"); }
    // A region's bytes in the saved flash, found through the saved layout table.
    std::vector<std::uint8_t> Region(std::uint8_t code) {
        const auto flash = Flash();
        if (flash.size() < kFltEntriesAddress) return {};
        const std::uint16_t words = LoadLe16(flash.data(), kFltHeaderAddress + 2);
        // The table length is in 4-byte words and an entry takes 16 bytes: 8 words make 32 bytes,
        // so the entries at 0 and 16 are looked at, while with 7 words only the first fits.
        for (std::size_t e = 0; e + 16 <= words * 4u; e += 16) {
            const std::uint8_t* entry = flash.data() + kFltEntriesAddress + e;
            if (entry[0] != code) continue;
            const std::uint32_t size = LoadLe32(entry, 4), start = LoadLe32(entry, 8);
            // Widened to size_t, so that on 64-bit builds a large start plus size cannot wrap at
            // 32 bits and pass the check.
            if (start + static_cast<std::size_t>(size) > flash.size()) return {};
            return {flash.begin() + start, flash.begin() + start + size};
        }
        return {};
    }

    // Fault rules of the driver.
    void Fail(std::uint32_t command, std::optional<std::uint16_t> sub, std::uint32_t status,
              std::optional<std::uint32_t> typeOffsetWord = {}, int uses = 1) {
        hxsim::FaultRule rule;
        rule.name = "test-fail";
        rule.action = "reply";
        rule.uses = uses;
        rule.command = command;
        rule.subCode = sub;
        if (typeOffsetWord) {
            rule.dataOffset = kPassthruTypeOffsetOffset;
            rule.dataWord = *typeOffsetWord;
        }
        rule.status = status;
        sim_->AddFault(rule);
    }
    void Answer(std::uint32_t command, std::uint16_t sub, std::vector<std::uint8_t> data, int uses = 1) {
        hxsim::FaultRule rule;
        rule.name = "test-answer";
        rule.action = "reply";
        rule.uses = uses;
        rule.command = command;
        rule.subCode = sub;
        // Status 0 makes this a successful reply with the caller's data, where Fail() sets a
        // status and no data.
        rule.status = 0;
        rule.data = std::move(data);
        sim_->AddFault(rule);
    }
    void MailboxFail(std::uint8_t command, std::uint32_t completion = 0x4005, std::uint32_t code = 0x2B) {
        hxsim::FaultRule rule;
        rule.name = "test-mailbox";
        // Acts on the mailbox completion and not on the driver status as Fail() does, for the path
        // where the request goes through but the command fails.
        rule.action = "mailbox-fail";
        rule.uses = 1;
        rule.args = {{"mailbox", command}, {"completion", completion}, {"code", code}};
        sim_->AddFault(rule);
    }

private:
    std::unique_ptr<test::TestSim> sim_;
    // 0 means no open device.
    HX_UINT32 handle_ = 0;
    std::string problem_;
};

}  // namespace hxm::nettest
