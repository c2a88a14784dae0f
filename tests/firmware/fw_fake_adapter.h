// A small stand-in adapter for the firmware tests: raw flash with a flash
// layout table laid out as the simulator's image code lays it, NVRAM behind
// the read-NVRAM mailbox command, and a completion of 0x4000 for every other
// mailbox command. Registered as device kind "fwtest-fake".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/le.h"
#include "hxm/hxm.h"
#include "sim/driver/device.h"
#include "sim/driver/device_kinds.h"
#include "sim/image/flash_family.h"
#include "sim/image/flash_layout.h"

namespace hxm::fwtest {

// Simulates a port in memory, with flash, NVRAM and the last mailbox block each held as a byte
// vector that lives as long as the device. The constructor fills flash and NVRAM with computable
// patterns, and Handle then serves the data get and set requests against them. A mailbox command
// spans two requests: the set stores the registers and the following get builds its reply from
// them, so NVRAM data comes back only after a set that asked for it.
inline constexpr const char* kFakeAdapterKind = "fwtest-fake";

class FakeAdapter : public hxsim::Device {
public:
    explicit FakeAdapter(std::uint32_t model) : nvram_(1024) {
        // Byte i holds the low 8 bits of i * 7 + 3, so the bytes run 3, 10, 17 and so on, and the
        // pattern repeats after 256 bytes.
        for (std::size_t i = 0; i < nvram_.size(); ++i) nvram_[i] = static_cast<std::uint8_t>(i * 7 + 3);
        const bool gen3 = model == 0x6C42 || model == 0x6D42;
        const bool gen2 = model == 0x6B42;
        // Other models get 4 MiB of erased flash with no layout table in it.
        if (!gen2 && !gen3) {
            flash_.assign(0x400000, 0xFF);
            return;
        }
        const auto family = hxsim::image::FamilyForDevice(gen3 ? hxsim::image::kDeviceGen3 : hxsim::image::kDeviceGen2);
        flash_.assign(family->flashSize, 0xFF);
        hxsim::image::LayoutTable table;
        table.entries = hxsim::image::PlaceRegions(*family);
        const auto bytes = hxsim::image::EncodeLayoutTable(table);
        std::copy(bytes.begin(), bytes.end(), flash_.begin() + hxsim::image::kLayoutTableAddress);
        // Recognisable contents in every region.
        for (const auto& e : table.entries) {
            // A region starts with its own code and steps by 13, so code 0x07 gives 0x07, 0x14,
            // 0x21.
            for (std::uint32_t i = 0; i < e.size; ++i) flash_[e.start + i] = static_cast<std::uint8_t>(e.code + i * 13);
        }
    }

    void Handle(const hxsim::Request& request, hxsim::Reply& reply) override {
        if ((request.command != INT_CC_GET_DATA && request.command != INT_CC_SET_DATA) || request.subCode != 1 ||
            request.data.size() < 16) {
            reply.status = hxsim::drv::kUnsupported;
            return;
        }
        // The record size alone picks the form: 32784 is 16 + 32768, and other sizes are read as
        // legacy, with data at byte 12.
        const bool form64 = request.data.size() == 32784;
        const std::size_t dataAt = form64 ? 16 : 12;
        const std::size_t room = form64 ? 32768 : 16384;
        std::vector<std::uint8_t> rec(request.data.begin(), request.data.end());
        const std::uint32_t dataLen = LoadLe32(rec.data(), 4);
        const std::uint32_t word = LoadLe32(rec.data(), 8);
        // The top byte selects the area and the low 24 bits the address: 0x8E012345 is raw flash
        // at 0x012345.
        const std::uint32_t address = word & 0xFFFFFF;
        if (dataLen > room) {
            reply.status = hxsim::drv::kInvalidParameter;
            return;
        }
        const bool get = request.command == INT_CC_GET_DATA;
        switch (word >> 24) {
            case 0x8E:
                // With 4 MiB of flash, 16 bytes at 0x3FFFF0 pass and 16 bytes at 0x3FFFF1 are
                // refused.
                if (static_cast<std::uint64_t>(address) + dataLen > flash_.size()) {
                    reply.status = hxsim::drv::kInvalidParameter;
                    return;
                }
                if (get) {
                    std::copy_n(flash_.begin() + address, dataLen, rec.begin() + dataAt);
                } else {
                    std::copy_n(rec.begin() + dataAt, dataLen, flash_.begin() + address);
                }
                break;
            case 0x83:
                if (!get) {
                    // Write data after the 64 register bytes is dropped, and a shorter set is
                    // padded with zeros.
                    mailbox_.assign(rec.begin() + dataAt, rec.begin() + dataAt + std::min<std::size_t>(dataLen, 64));
                    mailbox_.resize(64, 0);
                } else {
                    std::fill(rec.begin() + dataAt, rec.end(), 0);
                    StoreLe32(rec.data(), dataAt + 32, 0x4000);
                    if (mailbox_.size() == 64 && mailbox_[0] == 0x78) {
                        const std::uint32_t offset = LoadLe32(mailbox_.data(), 12);
                        const std::uint32_t count = LoadLe32(mailbox_.data(), 16);
                        // Stops at the first limit reached: a dataLen of 72 leaves room for 8
                        // bytes, and offset 1020 yields at most 4. The rest of the reply stays
                        // zero.
                        for (std::uint32_t i = 0; i < count && 64 + i < dataLen && offset + i < nvram_.size(); ++i) {
                            rec[dataAt + 64 + i] = nvram_[offset + i];
                        }
                    }
                }
                break;
            default:
                break;
        }
        reply.data = std::move(rec);
    }

    const std::vector<std::uint8_t>& nvram() const { return nvram_; }

private:
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> nvram_;
    std::vector<std::uint8_t> mailbox_;
};

// Being an inline variable, this is one object however many test sources include the header. The
// model text is parsed as hex, so "6B42" becomes 0x6B42.
inline const hxsim::DeviceKindRegistrar kFakeAdapterRegistrar{
    kFakeAdapterKind, [](const hxsim::DeviceContext& context, std::string&) -> std::unique_ptr<hxsim::Device> {
        return std::make_unique<FakeAdapter>(static_cast<std::uint32_t>(std::stoul(context.port.model, nullptr, 16)));
    }};

}  // namespace hxm::fwtest
