// The adapter's flash chip as raw flash requests (data type 0x8E) reach it.
//
// A write carries commit options: bit 0 marks the first chunk of a 64 KB
// sector and starts a new write (what an earlier write left uncommitted is
// dropped); bit 1 commits: the chunks since the start are programmed into the
// flash and saved to the state file. Until then they are held apart, so a
// write that never commits leaves the flash as it was, and reads see only
// committed bytes. A chunk with bit 1 and no write started commits alone.
//
// A power loss can be injected: the write in progress then programs only its
// first bytes, as a flash write that stops part-way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/firmware/state_file.h"

namespace hxsim::fw {

inline constexpr std::uint32_t kFlashOptionStart = 0x1;
inline constexpr std::uint32_t kFlashOptionCommit = 0x2;

enum class FlashResult { Ok, OutOfRange, PowerLost, SaveFailed };

class FlashArray {
public:
    // The flash holds the state file's contents when it has the size of
    // `factory`, else `factory` (which is then saved).
    FlashArray(std::vector<std::uint8_t> factory, StateFile file);

    std::size_t size() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    bool WriteOpen() const { return open_; }
    std::size_t PendingBytes() const;

    FlashResult Read(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>& out) const;
    FlashResult Write(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t options);
    // The write in progress, with `data` added to it, stops after `bytes`
    // bytes have been programmed; the rest is lost.
    FlashResult LosePower(std::uint32_t address, std::span<const std::uint8_t> data, std::size_t bytes);

    const std::string& lastError() const { return error_; }

private:
    struct Chunk {
        std::uint32_t address;
        std::vector<std::uint8_t> data;
    };
    FlashResult Program(std::size_t limit);

    std::vector<std::uint8_t> bytes_;
    StateFile file_;
    std::vector<Chunk> pending_;
    bool open_ = false;
    std::string error_;
};

}  // namespace hxsim::fw
