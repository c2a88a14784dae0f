/*
 * Runs one mailbox command at a time and keeps its reply until the next. Execute unpacks the input
 * registers and either stores a forced failure or lets Run pick the command by number; Run answers
 * from the adapter configuration or works on NVRAM. Every path ends in Reply, so even a failure
 * has its 64 register bytes.
 */
#include "sim/firmware/mailbox.h"

#include <algorithm>

#include "ground/le.h"

namespace hxsim::fw {
namespace {

std::vector<std::uint8_t> Reply(std::uint32_t completion, std::uint32_t r1 = 0, std::uint32_t r2 = 0,
                                std::uint32_t r3 = 0) {
    std::vector<std::uint8_t> out(mbx::kRegistersSize, 0);
    hxm::StoreLe32(out.data(), mbx::kOutputOffset, completion);
    hxm::StoreLe32(out.data(), mbx::kOutputOffset + 4, r1);
    hxm::StoreLe32(out.data(), mbx::kOutputOffset + 8, r2);
    hxm::StoreLe32(out.data(), mbx::kOutputOffset + 12, r3);
    return out;
}

std::vector<std::uint8_t> Failed(std::uint32_t code) { return Reply(mbx::kCommandError, code); }

}  // namespace

void Mailbox::Execute(std::span<const std::uint8_t> request, std::size_t maxReplyData,
                      const std::optional<ForcedFailure>& forced) {
    std::uint32_t in[8];
    for (unsigned i = 0; i < 8; ++i) in[i] = hxm::LoadLe32(request.data(), 4 * i);
    // The forced failure replaces the command instead of following it, so a write has not touched
    // NVRAM.
    if (forced) {
        reply_ = Reply(forced->completion, forced->code);
        return;
    }
    reply_ = Run(in[0] & 0xFF, in, request.subspan(mbx::kDataOffset), maxReplyData);
}

std::vector<std::uint8_t> Mailbox::Run(std::uint32_t command, const std::uint32_t (&in)[8],
                                       std::span<const std::uint8_t> data, std::size_t maxReplyData) {
    switch (command) {
        case mbx::kGetFwState: {
            // Chip version in bits 16 to 19 above the board identifier: version 5 on board 3 gives
            // 0x00050003.
            const std::uint32_t r2 = (static_cast<std::uint32_t>(config_.chipVersion & 0xF) << 16) |
                                     config_.mailboxBoardId;
            return Reply(mbx::kComplete, config_.fwStateRegister1, r2, config_.fwStateRegister3);
        }
        case mbx::kReadNvram: {
            const std::uint32_t offset = in[3], count = in[4];
            if (in[1] != 1) return Failed(mbx::kFailParameter);
            if (count % 4 != 0 || count > maxReplyData) return Failed(mbx::kFailLength);
            std::vector<std::uint8_t> bytes;
            if (!nvram_.Read(offset, count, bytes)) return Failed(mbx::kFailParameter);
            auto out = Reply(mbx::kComplete);
            // The registers fill exactly 64 bytes, so appended data starts at kDataOffset.
            out.insert(out.end(), bytes.begin(), bytes.end());
            return out;
        }
        case mbx::kWriteNvram: {
            const std::uint32_t offset = in[3], count = in[4];
            if (in[1] != 1) return Failed(mbx::kFailParameter);
            if (count > data.size()) return Failed(mbx::kFailLength);
            // Subtracting keeps offset plus count from wrapping in 32 bits. Checking here reports
            // a bad range as a parameter failure and leaves kFailWrite for the write itself.
            if (offset > nvram_.bytes().size() || count > nvram_.bytes().size() - offset)
                return Failed(mbx::kFailParameter);
            if (!nvram_.Write(offset, data.first(count))) return Failed(mbx::kFailWrite);
            return Reply(mbx::kComplete);
        }
        default:
            return Failed(mbx::kFailUnknownCommand);
    }
}

}  // namespace hxsim::fw
