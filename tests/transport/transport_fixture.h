// The transport against the simulated driver, in this process or through an
// hxsimd child process: one fixture for both, with a port device put into an
// adapter-table entry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hxm/hxm.h"
#include "support/sim_fixture.h"

namespace hxm::test {

enum class Backend { kInProcess, kDaemon };

inline std::string BackendName(const testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::kInProcess ? "InProcess" : "Daemon";
}

inline std::unique_ptr<SimBackend> StartBackend(Backend backend) {
    if (backend == Backend::kInProcess) return std::make_unique<InProcessSim>();
    return std::make_unique<DaemonSim>();
}

// What the caller got back from one transport call. The response buffer has
// guard bytes past the capacity, all 0xEE before the call.
struct CallResult {
    HX_UINT32 status = 0;
    HX_UINT32 bytesReturned = 0xDEADBEEF;
    std::vector<std::uint8_t> response;  // capacity bytes
    bool guardIntact = true;
};

inline constexpr std::size_t kGuardBytes = 32;
inline constexpr std::uint8_t kFill = 0xEE;

// The default port set's first adapter port (driver "vna61xx", a basic device).
inline constexpr HX_UINT32 kAdapterPort = 0;
inline constexpr HX_UINT32 kEntry = 5;

inline CallResult Send(HX_UINT32 handle, HX_UINT32 command, HX_UINT16 subCode, std::vector<std::uint8_t> request,
                       HX_UINT32 capacity, HX_UINT16 instance = 0, HX_UINT32 param = 0, HX_UINT32 checkHandle = 1) {
    CallResult result;
    std::vector<std::uint8_t> buffer(capacity + kGuardBytes, kFill);
    result.status = SRBWithHeaderDeviceIoControliSCSI(handle, command, subCode,
                                                      request.empty() ? nullptr : request.data(),
                                                      static_cast<HX_UINT32>(request.size()), buffer.data(), capacity,
                                                      &result.bytesReturned, instance, param, checkHandle);
    for (std::size_t i = capacity; i < buffer.size(); ++i) result.guardIntact &= buffer[i] == kFill;
    buffer.resize(capacity);
    result.response = std::move(buffer);
    return result;
}

// A "reply" fault rule: the driver answers with these words and data.
inline hxsim::FaultRule CannedReply(std::uint32_t status, std::vector<std::uint8_t> data,
                                    std::optional<std::uint32_t> respLen = std::nullopt, std::uint32_t detailStatus = 0,
                                    std::uint16_t driverErrorCode = 0) {
    hxsim::FaultRule rule;
    rule.action = "reply";
    rule.status = status;
    rule.detailStatus = detailStatus;
    rule.driverErrorCode = driverErrorCode;
    rule.data = std::move(data);
    rule.respLen = respLen;
    return rule;
}

inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

class TransportTest : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        sim_ = StartBackend(GetParam());
        ASSERT_TRUE(sim_->ok()) << sim_->error();
        entry_ = std::make_unique<ScopedTableEntry>(kEntry, kAdapterPort);
        ASSERT_TRUE(entry_->ok()) << "open failed, OS error " << entry_->osError();
        sim_->ClearJournal();
    }
    void TearDown() override {
        entry_.reset();
        sim_.reset();
    }

    // The one request the driver received since the journal was cleared.
    hxsim::JournalEntry OnlyRequest() {
        auto entries = sim_->Journal();
        EXPECT_EQ(entries.size(), 1u);
        return entries.empty() ? hxsim::JournalEntry{} : entries.back();
    }

    std::unique_ptr<SimBackend> sim_;
    std::unique_ptr<ScopedTableEntry> entry_;
};

}  // namespace hxm::test
