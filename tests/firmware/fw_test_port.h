// One simulated adapter port behind the library's adapter table entry, for
// the firmware and flash tests: the test's simulated driver (support/test_sim.h)
// with the one port, the port's device opened into a table entry, the journal and
// the fault rules at hand, and small builders for the records the tests
// inspect.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/data_passthru.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "hxm/hxm.h"
#include "osdep/osd.h"
#include "firmware/flash_layout.h"
#include "sim/firmware/models.h"
#include "support/table_entry.h"
#include "support/test_sim.h"

namespace hxm::fwtest {

// One data passthru request as the adapter received it.
struct PassthruSent {
    std::uint32_t command = 0;
    std::uint32_t recordSize = 0;  // ReqLen: 16400 (legacy) or 32784 (64 form)
    std::uint32_t selector = 0;
    std::uint32_t dataLen = 0;
    std::uint32_t offsetWord = 0;
    std::uint32_t options = 0;
    std::vector<std::uint8_t> data;  // DataLen bytes (bounded by the form) of the record's data
    std::string fault;
};

inline PassthruSent DecodePassthru(const hxsim::JournalEntry& e) {
    PassthruSent p;
    p.command = e.command;
    p.recordSize = e.reqLen;
    p.fault = e.fault;
    if (e.request.size() < HX_IOCTL_DATA_OFFSET + 16) return p;
    const std::uint8_t* rec = e.request.data() + HX_IOCTL_DATA_OFFSET;
    const std::size_t avail = e.request.size() - HX_IOCTL_DATA_OFFSET;
    p.selector = LoadLe32(rec, 0);
    p.dataLen = LoadLe32(rec, 4);
    p.offsetWord = LoadLe32(rec, 8);
    const bool legacy = e.reqLen == kPassthruLegacySize;
    std::size_t dataAt = legacy ? kPassthruLegacyDataOffset : kPassthru64DataOffset;
    std::size_t room = legacy ? kPassthruLegacyData : kPassthru64Data;
    if (legacy && avail >= kPassthruLegacySize) p.options = LoadLe32(rec, kPassthruLegacyOptionsOffset);
    if (!legacy) p.options = LoadLe32(rec, kPassthru64OptionsOffset);
    const std::size_t n = std::min<std::size_t>({p.dataLen, room, avail > dataAt ? avail - dataAt : 0});
    p.data.assign(rec + dataAt, rec + dataAt + n);
    return p;
}

class FwTestPort {
public:
    // Starts the driver with one adapter of `model` on SCSI port 0 and makes
    // table entry `handle` usable for it, with nothing cached for the entry.
    // board: a board of the simulator's catalogue; by default the plain
    // board of the model.
    explicit FwTestPort(HX_UINT32 model, HX_UINT32 handle = 1, const char* board = nullptr) : handle_(handle) {
        InitGlobalDevice();
        ClearFlashLayoutCache(handle_);
        test::UseAdapterKind();
        sim_ = std::make_unique<test::TestSim>(PortConfig(board != nullptr ? board : BoardOf(model)));
        EXPECT_TRUE(sim_->ok()) << sim_->error();
        entry_ = std::make_unique<test::ScopedTableEntry>(handle_, 0);
        EXPECT_TRUE(entry_->ok()) << entry_->osError();
        globalDevice[handle_].hbaModel = model;
        ClearJournal();
    }
    ~FwTestPort() {
        entry_.reset();
        ClearFlashLayoutCache(handle_);
        InitGlobalDevice();
        sim_.reset();
    }
    FwTestPort(const FwTestPort&) = delete;
    FwTestPort& operator=(const FwTestPort&) = delete;

    static const char* BoardOf(HX_UINT32 model) {
        switch (model) {
            case HX_MODEL_6B42: return "vne6b42";
            case HX_MODEL_6C42: return "vne6c42";
            case HX_MODEL_6D42: return "vne6d42";
            default: return "vna6110";
        }
    }
    static nlohmann::json PortConfig(const char* board) {
        return {{"ports",
                 {{{"number", 0}, {"driver", "vna61xx"}, {"interrupt", 11}, {"kind", hxsim::fw::kKindAdapter},
                   {"model", board}}}}};
    }

    HX_UINT32 handle() const { return handle_; }
    void ClearJournal() { sim_->ClearJournal(); }
    std::vector<hxsim::JournalEntry> Journal() { return sim_->Journal(); }

    // The data passthru requests since the journal was last cleared.
    std::vector<PassthruSent> Passthrus() {
        std::vector<PassthruSent> out;
        for (const auto& e : Journal()) {
            if (e.command == INT_CC_GET_DATA || e.command == INT_CC_SET_DATA) out.push_back(DecodePassthru(e));
        }
        return out;
    }

    // A fault rule that answers the next `uses` passthru requests of `command`
    // whose type/offset word is `offsetWord` with the given record.
    void ReplyTo(std::uint32_t command, std::uint32_t offsetWord, std::vector<std::uint8_t> record, int uses = 1,
                 std::uint32_t status = 0) {
        hxsim::FaultRule rule;
        rule.action = "reply";
        rule.name = "reply";
        rule.uses = uses;
        rule.command = command;
        rule.dataOffset = static_cast<std::uint32_t>(kPassthruTypeOffsetOffset);
        rule.dataWord = offsetWord;
        rule.status = status;
        rule.data = std::move(record);
        sim_->AddFault(rule);
    }
    // The next `uses` requests of `command` with that type/offset word fail
    // with the driver status.
    void FailNext(std::uint32_t command, std::uint32_t offsetWord, std::uint32_t driverStatus, int uses = 1) {
        ReplyTo(command, offsetWord, {}, uses, driverStatus);
    }

    // Raw flash through the library (the simulated flash as the adapter holds it).
    std::vector<std::uint8_t> ReadFlash(HX_UINT32 address, HX_UINT32 length) {
        std::vector<std::uint8_t> out(length);
        for (HX_UINT32 done = 0; done < length;) {
            const HX_UINT32 chunk = std::min<HX_UINT32>(length - done, 16384);
            EXPECT_EQ(GetDataPassthru(handle_, HX_DATA_RAW_FLASH, chunk, 0, address + done, out.data() + done), 0u);
            done += chunk;
        }
        return out;
    }
    void WriteFlash(HX_UINT32 address, const std::vector<std::uint8_t>& bytes) {
        for (HX_UINT32 done = 0; done < bytes.size();) {
            const HX_UINT32 chunk = std::min<HX_UINT32>(static_cast<HX_UINT32>(bytes.size()) - done, 16384);
            EXPECT_EQ(SetDataPassthru(handle_, HX_DATA_RAW_FLASH, chunk, 3, address + done, bytes.data() + done), 0u);
            done += chunk;
        }
    }

private:
    HX_UINT32 handle_;
    std::unique_ptr<test::TestSim> sim_;
    std::unique_ptr<test::ScopedTableEntry> entry_;
};

// A 64 form or legacy passthru record holding `data` as the reply of a get.
inline std::vector<std::uint8_t> ReplyRecord(bool form64, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> rec(form64 ? kPassthru64Size : kPassthruLegacySize, 0);
    StoreLe32(rec.data(), 0, 1);
    StoreLe32(rec.data(), 4, static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), rec.begin() + (form64 ? kPassthru64DataOffset : kPassthruLegacyDataOffset));
    return rec;
}

// A mailbox reply block: completion word and output registers 1..7, then data.
inline std::vector<std::uint8_t> MailboxReply(std::uint32_t completion, std::uint32_t reg1 = 0,
                                              const std::vector<std::uint8_t>& data = {}) {
    std::vector<std::uint8_t> reply(64 + data.size(), 0);
    StoreLe32(reply.data(), 32, completion);
    StoreLe32(reply.data(), 36, reg1);
    std::copy(data.begin(), data.end(), reply.begin() + 64);
    return reply;
}

// Flash layout table bytes: header (version, length in 4-byte units) and entries.
struct FltEntryDesc {
    std::uint8_t code;
    std::uint32_t size;
    std::uint32_t start;
    std::uint8_t attribute = 0;
};
inline std::vector<std::uint8_t> FltBytes(std::uint16_t version, const std::vector<FltEntryDesc>& entries,
                                          std::uint16_t extraWords = 0) {
    std::vector<std::uint8_t> out(8 + entries.size() * 16 + extraWords * 4, 0);
    StoreLe16(out.data(), 0, version);
    StoreLe16(out.data(), 2, static_cast<std::uint16_t>(entries.size() * 4 + extraWords));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* e = out.data() + 8 + i * 16;
        e[0] = entries[i].code;
        e[2] = entries[i].attribute;
        StoreLe32(e, 4, entries[i].size);
        StoreLe32(e, 8, entries[i].start);
        StoreLe32(e, 12, entries[i].start + entries[i].size - 1);
    }
    return out;
}

}  // namespace hxm::fwtest
