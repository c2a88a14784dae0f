// The adapter's flash chip as raw flash requests (data type 0x8E) reach it.
//
// It behaves as NOR flash under firmware that rewrites whole erase blocks:
// a write carries commit options; bit 0 marks the first chunk of a 64 KB
// sector and starts a new write (what an earlier write left uncommitted is
// dropped); bit 1 commits. Erasing comes first: a chunk that starts a write on
// a sector boundary with a whole write chunk (32 KB) erases its whole sector
// at once, and every chunk of a write erases the 4 KB blocks it lands on that
// are not erased yet. Erased bytes read 0xFF at once; the chunks are held
// apart until the commit, which programs them and gives the bytes of the
// erased blocks that no chunk covered their old values back (so a small write
// keeps its neighbours), then saves to the state file. A write that never
// commits leaves what it erased erased. A chunk with bit 1 and no write
// started is a write of its own: it erases its blocks and commits alone.
//
// A power loss can be injected: the write in progress then programs only its
// first bytes, as a flash write that stops part-way; everything else it
// erased stays erased, neighbours included.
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
    // A write the firmware makes for itself (flash target entries): the same
    // commit options, but nothing is erased before the commit.
    FlashResult WriteInPlace(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t options);
    // The write in progress, with `data` added to it, stops after `bytes`
    // bytes have been programmed; the rest is lost.
    FlashResult LosePower(std::uint32_t address, std::span<const std::uint8_t> data, std::size_t bytes);

    const std::string& lastError() const { return error_; }

private:
    struct Chunk {
        std::uint32_t address;
        std::vector<std::uint8_t> data;
    };
    FlashResult Append(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t options, bool inPlace);
    // Programs the held chunks, at most `limit` bytes of them; a whole commit
    // (no limit) first gives the erased blocks their old bytes back.
    FlashResult Program(std::size_t limit);
    // Erases what a chunk of the write in progress lands on (see above).
    FlashResult Erase(std::uint32_t address, std::size_t length, bool startsWrite);

    std::vector<std::uint8_t> bytes_;
    StateFile file_;
    std::vector<Chunk> pending_;
    bool open_ = false;
    struct ErasedBlock {
        std::uint32_t index;             // address / 4 KB
        std::vector<std::uint8_t> old;   // what it held before
    };
    std::vector<ErasedBlock> erased_;  // blocks erased by the write in progress
    std::string error_;
};

}  // namespace hxsim::fw
