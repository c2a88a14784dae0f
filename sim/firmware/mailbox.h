// The firmware's mailbox: a set of data type 0x83 (or 0x8D, a second mailbox
// of the same kind) carries the input registers (sixteen 32-bit words, the
// command code in the low byte of word 0) and, for commands that write, data
// at 64; the command runs at once, and the following get of the same type
// returns its reply: words 0-7 zero, output registers 0-7 at 32 (register 0
// the completion status), and data at 64 for commands that read.
//
// Commands: 0x69 firmware state (output registers 1-3), 0x78 NVRAM read
// (register 1 = 1, register 3 offset, register 4 count, a multiple of 4),
// 0x79 NVRAM write (the same registers, data at 64). A command that fails or
// is unknown completes with 0x4005 and a failure code in register 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/firmware/adapter_config.h"
#include "sim/firmware/nvram.h"

namespace hxsim::fw {

namespace mbx {
inline constexpr std::uint32_t kGetFwState = 0x69;
inline constexpr std::uint32_t kReadNvram = 0x78;
inline constexpr std::uint32_t kWriteNvram = 0x79;

inline constexpr std::uint32_t kComplete = 0x4000;
inline constexpr std::uint32_t kCommandError = 0x4005;

// Failure codes in output register 1.
inline constexpr std::uint32_t kFailUnknownCommand = 0x0001;
inline constexpr std::uint32_t kFailParameter = 0x0002;  // a register out of range
inline constexpr std::uint32_t kFailLength = 0x0003;     // a count the request cannot carry
inline constexpr std::uint32_t kFailWrite = 0x0004;      // NVRAM could not be written

inline constexpr std::size_t kRegistersSize = 64;
inline constexpr std::size_t kOutputOffset = 32;
inline constexpr std::size_t kDataOffset = 64;
}  // namespace mbx

// A failure forced on the next command (fault injection).
struct ForcedFailure {
    std::uint32_t completion = mbx::kCommandError;
    std::uint32_t code = 0;
};

class Mailbox {
public:
    Mailbox(const AdapterConfig& config, Nvram& nvram) : config_(config), nvram_(nvram) {}

    // Runs the command of a set's data (at least the 64 register bytes);
    // maxReplyData is how much reply data a get of the same form can carry.
    void Execute(std::span<const std::uint8_t> request, std::size_t maxReplyData,
                 const std::optional<ForcedFailure>& forced = std::nullopt);
    // The reply of the last command; nullopt before the first.
    const std::optional<std::vector<std::uint8_t>>& reply() const { return reply_; }

private:
    std::vector<std::uint8_t> Run(std::uint32_t command, const std::uint32_t (&in)[8],
                                  std::span<const std::uint8_t> data, std::size_t maxReplyData);

    const AdapterConfig& config_;
    Nvram& nvram_;
    std::optional<std::vector<std::uint8_t>> reply_;
};

}  // namespace hxsim::fw
