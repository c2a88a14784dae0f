/*
 * Takes a text request PDU in one call and hands out its answer in a later one. Set sorts a block
 * into the version probe, a passthru block or one that is not for this relay. For a passthru block
 * it gets an answer from a fault rule or the discovery session and keeps it in answer_. The
 * request's own status then says only that the block was taken; how the exchange went stands in
 * the completion placed in mailboxReply. Get reads answer_, which lasts until the next passthru
 * block or Forget.
 */
#include "sim/firmware/text_relay.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "ground/le.h"
#include "sim/driver/faults.h"
#include "sim/driver/json_bytes.h"
#include "sim/firmware/adapter_extension.h"
#include "sim/firmware/mailbox.h"
#include "sim/firmware/port_statistics.h"

namespace hxsim::fw {
namespace {

constexpr std::uint32_t kBlockType = 0x8D000000;
constexpr std::size_t kProbeSize = 64;
constexpr std::size_t kIocbAt = 64;
constexpr std::size_t kPduAt = 128;
constexpr std::size_t kBhsSize = 48;
constexpr std::uint8_t kIocbType = 0x52;
constexpr std::size_t kMaxAnswerData = 1 << 20;
constexpr std::chrono::milliseconds kAnswerTimeout{10000};

// Values of register 1 in a failed completion; 1 is taken by success.
constexpr std::uint32_t kFailNoSession = 2;
constexpr std::uint32_t kFailBlock = 3;
constexpr std::uint32_t kFailNoAnswer = 4;

// Fills a zeroed register block: the status word first, code in register 1 and length in register
// 4, at four bytes each. Failures leave the length 0.
std::vector<std::uint8_t> Completion(std::uint32_t status, std::uint32_t code, std::uint32_t length = 0) {
    std::vector<std::uint8_t> out(mbx::kRegistersSize, 0);
    hxm::StoreLe32(out.data(), mbx::kOutputOffset, status);
    hxm::StoreLe32(out.data(), mbx::kOutputOffset + 4, code);
    hxm::StoreLe32(out.data(), mbx::kOutputOffset + 16, length);
    return out;
}

// An answer made from a "text-reply" rule's args for the request's PDU.
std::vector<std::uint8_t> MadeAnswer(const nlohmann::json& args, std::span<const std::uint8_t> pdu) {
    // "strings" goes before "hex". With neither, or with hex that does not parse, the answer is a
    // bare header with no data.
    std::vector<std::uint8_t> data;
    if (args.contains("strings") && args.at("strings").is_array()) {
        for (const auto& s : args.at("strings")) {
            if (!s.is_string()) continue;
            const auto text = s.get<std::string>();
            data.insert(data.end(), text.begin(), text.end());
            data.push_back(0);
        }
    } else if (args.contains("hex") && args.at("hex").is_string()) {
        if (auto bytes = FromHex(args.at("hex").get<std::string>())) data = std::move(*bytes);
    }
    const bool more = args.value("continue", false);
    std::vector<std::uint8_t> answer(kBhsSize, 0);
    answer[0] = 0x24;
    answer[1] = more ? 0x40 : 0x80;
    // DataSegmentLength is a 24-bit big-endian number: 300 data bytes give 00 01 2C.
    answer[5] = static_cast<std::uint8_t>(data.size() >> 16);
    answer[6] = static_cast<std::uint8_t>(data.size() >> 8);
    answer[7] = static_cast<std::uint8_t>(data.size());
    // Reads up to byte 20 of the request, which Set has already checked to hold a full header.
    std::copy_n(pdu.begin() + 16, 4, answer.begin() + 16);  // the initiator task tag
    // All ones is the reserved tag of a final answer; any other value is one the initiator sends
    // back to fetch the rest.
    hxm::StoreBe32(answer.data(), 20, more ? 0x00001234u : 0xFFFFFFFFu);
    answer.insert(answer.end(), data.begin(), data.end());
    return answer;
}

}  // namespace

bool TextRelay::Set(const Request& request, const PassthruRecord& record, Reply& reply,
                    std::optional<std::vector<std::uint8_t>>& mailboxReply) {
    const auto block = record.Data(request.data);
    if (block.size() < kProbeSize || hxm::LoadLe32(block.data(), 0) != kBlockType) return false;
    if (block.size() == kProbeSize && hxm::LoadLe32(block.data(), 20) == kTextProbeMarker) {
        if (!supported_) {
            RefuseRequest(reply, drv::kInvalidParameter);
            return true;
        }
        reply.data = EncodeReply(request.data, record, record.selector, block);
        reply.status = drv::kSuccess;
        return true;
    }
    if (hxm::LoadLe32(block.data(), 8) != 1) return false;
    // Tested after the block is known to be a passthru block, so that other 0x8D blocks still
    // return false when the relay is off.
    if (!supported_) {
        RefuseRequest(reply, drv::kInvalidParameter);
        return true;
    }
    // Dropped before the checks, so a Get after a failed block finds nothing instead of the
    // previous PDU's answer.
    answer_.reset();
    reply.data = EncodeReply(request.data, record, record.selector, block);
    reply.status = drv::kSuccess;

    const std::uint32_t pduLength = hxm::LoadLe32(block.data(), 16);
    // The first test asks for 176 bytes, which keeps the subtraction in the third from wrapping. A
    // block of 200 bytes allows a PDU of 48 to 72.
    if (block.size() < kPduAt + kBhsSize || pduLength < kBhsSize || pduLength > block.size() - kPduAt ||
        block[kIocbAt] != kIocbType) {
        mailboxReply = Completion(mbx::kCommandError, kFailBlock);
        return true;
    }
    const std::uint32_t tid = hxm::LoadLe16(block.data(), kIocbAt + 8);
    const auto pdu = block.subspan(kPduAt, pduLength);

    if (faults_ != nullptr) {
        for (const FaultRule& rule : faults_->Rules()) {
            // Looks for a matching rule before calling Take. When Take yields nothing, the loop
            // ends and the PDU goes to the real session.
            if (rule.action != kActionTextReply || !rule.Matches(request)) continue;
            auto taken = faults_->Take(request, {kActionTextReply});
            if (!taken) break;
            const nlohmann::json args = taken->args.is_object() ? taken->args : nlohmann::json::object();
            auto answer = MadeAnswer(args, pdu);
            const std::uint32_t length = FaultArgNumber(args, "length", static_cast<std::uint32_t>(answer.size()));
            mailboxReply = Completion(FaultArgNumber(args, "completion", mbx::kComplete), 1, length);
            answer_ = std::move(answer);
            return true;
        }
    }

    IscsiSession* session = logins_.Find(tid);
    // A normal session of the same entry is not used for text exchanges.
    if (session == nullptr || session->kind() != IscsiSession::Kind::Discovery) {
        mailboxReply = Completion(mbx::kCommandError, kFailNoSession);
        return true;
    }
    std::vector<std::uint8_t> answer;
    std::string error;
    if (!session->Exchange(pdu, answer, kMaxAnswerData, kAnswerTimeout, error)) {
        // Broken drops the session, so the session pointer must not be used after this call. The
        // table is updated separately, or the entry would go on reading as logged in.
        logins_.Broken(tid);
        table_.SetState(tid, ddb::kStateDiscoveryFailed);
        mailboxReply = Completion(mbx::kCommandError, kFailNoAnswer);
        return true;
    }
    // Answers made by a fault rule have returned above and are not counted, as nothing was sent
    // for them.
    if (PortStatistics* counters = logins_.statistics()) {
        counters->PduSent(pdu.size());
        counters->PduReceived(answer.size());
    }
    mailboxReply = Completion(mbx::kComplete, 1, static_cast<std::uint32_t>(answer.size()));
    answer_ = std::move(answer);
    return true;
}

bool TextRelay::Get(const Request& request, const PassthruRecord& record, Reply& reply) {
    if (!answer_) return false;
    // Works on a copy, so answer_ keeps its full length: a get of 48 bytes returns just the
    // header, and a longer get afterwards still finds the data.
    std::vector<std::uint8_t> data = *answer_;
    data.resize(record.dataLen, 0);
    reply.data = EncodeReply(request.data, record, record.selector, data);
    reply.status = drv::kSuccess;
    return true;
}

}  // namespace hxsim::fw
