/*
 * Simulates a flash part as a byte array mirrored to a state file. A write sequence erases the
 * blocks it touches at once, setting them to 0xFF and keeping their old contents aside, while the
 * new data waits in memory. The commit puts the old contents back and lays the waiting data over
 * them. A power loss skips the restoring and programs only part of the data, so the rest of the
 * erased blocks stays 0xFF.
 */
#include "sim/firmware/flash_array.h"

#include <algorithm>
#include <cstring>

namespace hxsim::fw {
namespace {

constexpr std::uint32_t kEraseBlock = 0x1000;
constexpr std::uint32_t kSector = 0x10000;
constexpr std::size_t kWriteChunk = 0x8000;

bool InRange(std::uint32_t address, std::size_t length, std::size_t size) {
    // Subtracting after the first test avoids the overflow that address + length could have. Zero
    // length at the very end is in range.
    return address <= size && length <= size - address;
}

}  // namespace

FlashArray::FlashArray(std::vector<std::uint8_t> factory, StateFile file) : file_(std::move(file)) {
    if (!file_.Load(factory.size(), bytes_)) {
        bytes_ = std::move(factory);
        file_.Save(bytes_, error_);
    }
}

std::size_t FlashArray::PendingBytes() const {
    std::size_t n = 0;
    for (const auto& c : pending_) n += c.data.size();
    return n;
}

// Sees the array as it is now: during an open write, erased blocks read 0xFF and the waiting data
// does not show.
FlashResult FlashArray::Read(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>& out) const {
    if (!InRange(address, length, bytes_.size())) return FlashResult::OutOfRange;
    out.assign(bytes_.begin() + address, bytes_.begin() + address + length);
    return FlashResult::Ok;
}

FlashResult FlashArray::Write(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t options) {
    return Append(address, data, options, false);
}

FlashResult FlashArray::WriteInPlace(std::uint32_t address, std::span<const std::uint8_t> data,
                                     std::uint32_t options) {
    return Append(address, data, options, true);
}

FlashResult FlashArray::Append(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t options,
                               bool inPlace) {
    if (!InRange(address, data.size(), bytes_.size())) return FlashResult::OutOfRange;
    // A start flag drops an unfinished sequence along with its saved contents, so the blocks that
    // one erased remain 0xFF.
    const bool starts = (options & kFlashOptionStart) != 0 || !open_;
    if (starts) {
        pending_.clear();
        erased_.clear();
        open_ = true;
    }
    if (!inPlace) {
        if (const FlashResult erased = Erase(address, data.size(), (options & kFlashOptionStart) != 0);
            erased != FlashResult::Ok)
            return erased;
    }
    pending_.push_back({address, std::vector<std::uint8_t>(data.begin(), data.end())});
    if (!(options & kFlashOptionCommit)) return FlashResult::Ok;
    return Program(SIZE_MAX);
}

// The limit covers the whole sequence, so chunks already waiting use up bytes before this one
// does. A failed save is reported in place of PowerLost.
FlashResult FlashArray::LosePower(std::uint32_t address, std::span<const std::uint8_t> data, std::size_t bytes) {
    if (!InRange(address, data.size(), bytes_.size())) return FlashResult::OutOfRange;
    if (!open_) erased_.clear();
    if (const FlashResult erased = Erase(address, data.size(), !open_); erased != FlashResult::Ok) return erased;
    pending_.push_back({address, std::vector<std::uint8_t>(data.begin(), data.end())});
    const FlashResult saved = Program(bytes);
    return saved == FlashResult::Ok ? FlashResult::PowerLost : saved;
}

FlashResult FlashArray::Erase(std::uint32_t address, std::size_t length, bool startsWrite) {
    std::size_t from = address / kEraseBlock * kEraseBlock;
    // Rounds outwards to whole blocks: 0x200 bytes at 0x12F00 erase 0x12000 up to 0x14000.
    std::size_t to = length == 0 ? from : (static_cast<std::size_t>(address) + length + kEraseBlock - 1) / kEraseBlock * kEraseBlock;
    // A starting write of 0x8000 bytes at 0x20000 erases the full 64 KB sector, up to 0x30000
    // rather than 0x28000.
    if (startsWrite && address % kSector == 0 && length == kWriteChunk) to = std::max<std::size_t>(to, from + kSector);
    to = std::min(to, bytes_.size());
    std::size_t low = SIZE_MAX, high = 0;
    for (std::size_t block = from; block < to; block += kEraseBlock) {
        const auto index = static_cast<std::uint32_t>(block / kEraseBlock);
        // A block is saved once per sequence; saving it again would replace its old contents with
        // 0xFF or lose them.
        if (std::any_of(erased_.begin(), erased_.end(), [&](const ErasedBlock& e) { return e.index == index; }))
            continue;
        const std::size_t end = std::min(block + kEraseBlock, bytes_.size());
        erased_.push_back({index, std::vector<std::uint8_t>(bytes_.begin() + block, bytes_.begin() + end)});
        std::memset(bytes_.data() + block, 0xFF, end - block);
        low = std::min(low, block);
        high = std::max(high, end);
    }
    if (high > low && !file_.SaveRange(bytes_, low, high - low, error_)) return FlashResult::SaveFailed;
    return FlashResult::Ok;
}

FlashResult FlashArray::Program(std::size_t limit) {
    std::size_t low = bytes_.size(), high = 0;
    // SIZE_MAX marks a full commit. Restoring must come before the data is laid down, or it would
    // overwrite the new bytes.
    if (limit == SIZE_MAX) {
        for (const auto& e : erased_) {
            const std::size_t at = static_cast<std::size_t>(e.index) * kEraseBlock;
            std::memcpy(bytes_.data() + at, e.old.data(), e.old.size());
            low = std::min(low, at);
            high = std::max(high, at + e.old.size());
        }
    }
    for (const auto& c : pending_) {
        const std::size_t n = std::min(limit, c.data.size());
        if (n == 0) break;
        std::memcpy(bytes_.data() + c.address, c.data.data(), n);
        low = std::min<std::size_t>(low, c.address);
        high = std::max<std::size_t>(high, c.address + n);
        limit -= n;
    }
    // The sequence closes before the save, so after SaveFailed the new bytes are in memory and
    // nothing is left waiting.
    pending_.clear();
    erased_.clear();
    open_ = false;
    if (high > low && !file_.SaveRange(bytes_, low, high - low, error_)) return FlashResult::SaveFailed;
    return FlashResult::Ok;
}

}  // namespace hxsim::fw
