// Helpers of the simulated firmware tests: passthru records in either layout,
// requests to an adapter, and an adapter in a state folder of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ground/le.h"
#include "hxm/hxm_ioctl.h"
#include "sim/firmware/adapter.h"
#include "sim/firmware/models.h"
#include "support/sim_fixture.h"

namespace hxsim::fw::test {

enum class Form { Legacy16K, Layout64In16K, Form64 };

inline std::size_t RecordSize(Form f) { return f == Form::Form64 ? k64RecordSize : kLegacyRecordSize; }
inline std::size_t DataOffset(Form f) { return f == Form::Legacy16K ? 12 : 16; }
inline std::size_t OptionsOffset(Form f) { return f == Form::Legacy16K ? 16396 : 12; }

inline std::vector<std::uint8_t> Record(Form form, std::uint32_t typeOffset, std::uint32_t dataLen,
                                        std::uint32_t options = 0, std::span<const std::uint8_t> data = {},
                                        std::uint32_t selector = 1) {
    std::vector<std::uint8_t> r(RecordSize(form), 0);
    hxm::StoreLe32(r.data(), 0, selector);
    hxm::StoreLe32(r.data(), 4, dataLen);
    hxm::StoreLe32(r.data(), 8, typeOffset);
    hxm::StoreLe32(r.data(), OptionsOffset(form), options);
    std::copy(data.begin(), data.end(), r.begin() + static_cast<std::ptrdiff_t>(DataOffset(form)));
    return r;
}

// A 64-byte mailbox block: the command in register 0, then registers 1..7.
inline std::vector<std::uint8_t> MailboxBlock(std::uint32_t command, std::initializer_list<std::uint32_t> regs = {},
                                              std::span<const std::uint8_t> data = {}) {
    std::vector<std::uint8_t> m(64, 0);
    hxm::StoreLe32(m.data(), 0, command);
    unsigned i = 1;
    for (auto r : regs) hxm::StoreLe32(m.data(), 4 * i++, r);
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

inline Reply Send(Device& device, std::uint32_t command, std::uint16_t subCode, const std::vector<std::uint8_t>& data,
                  std::uint32_t capacity) {
    Request request;
    request.command = command;
    request.subCode = subCode;
    request.data = data;
    request.responseCapacity = capacity;
    Reply reply;
    device.Handle(request, reply);
    return reply;
}

inline Reply Passthru(Device& device, bool set, const std::vector<std::uint8_t>& record) {
    return Send(device, set ? INT_CC_SET_DATA : INT_CC_GET_DATA, INT_SC_GET_FLASH, record,
                static_cast<std::uint32_t>(record.size()));
}

// The data bytes of a reply record of the form.
inline std::vector<std::uint8_t> ReplyData(const Reply& reply, Form form, std::size_t length) {
    if (reply.data.size() < DataOffset(form) + length) return {};
    return {reply.data.begin() + static_cast<std::ptrdiff_t>(DataOffset(form)),
            reply.data.begin() + static_cast<std::ptrdiff_t>(DataOffset(form) + length)};
}

inline std::string Text(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width) {
    std::string s;
    for (std::size_t i = at; i < at + width && i < bytes.size() && bytes[i] != 0; ++i) s.push_back(char(bytes[i]));
    return s;
}

// The model's adapter on port `port`, with its state in dir (empty: none).
inline std::unique_ptr<Adapter> MakeAdapterFor(const std::string& model, const std::filesystem::path& dir,
                                               std::uint32_t port = 0, std::uint16_t boardPort = 0,
                                               FaultInjector* faults = nullptr) {
    auto config = MakeModel(model, boardPort);
    EXPECT_TRUE(config) << model;
    if (!config) return nullptr;
    config->sessions.network = false;  // target entries count as logged in; nothing goes to the network
    std::string error;
    auto adapter = Adapter::Create(*config, dir, port, faults, error);
    EXPECT_TRUE(adapter) << error;
    return adapter;
}

// A mailbox exchange in one form: the set, then a get of 64 + readLength.
inline std::vector<std::uint8_t> Exchange(Device& device, Form form, const std::vector<std::uint8_t>& block,
                                          std::size_t readLength = 0) {
    auto set = Passthru(device, true, Record(form, 0x83000000, static_cast<std::uint32_t>(block.size()), 0, block));
    EXPECT_EQ(set.status, 0u);
    auto get = Passthru(device, false, Record(form, 0x83000000, static_cast<std::uint32_t>(64 + readLength)));
    EXPECT_EQ(get.status, 0u);
    return ReplyData(get, form, 64 + readLength);
}

inline std::uint32_t Out(const std::vector<std::uint8_t>& reply, unsigned reg) {
    return reply.size() >= 36 + 4 * reg ? hxm::LoadLe32(reply.data(), 32 + 4 * reg) : 0xDEADBEEF;
}

}  // namespace hxsim::fw::test
