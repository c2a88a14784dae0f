#include "sim/firmware/flash_array.h"

#include <algorithm>
#include <cstring>

namespace hxsim::fw {
namespace {

bool InRange(std::uint32_t address, std::size_t length, std::size_t size) {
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

FlashResult FlashArray::Read(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>& out) const {
    if (!InRange(address, length, bytes_.size())) return FlashResult::OutOfRange;
    out.assign(bytes_.begin() + address, bytes_.begin() + address + length);
    return FlashResult::Ok;
}

FlashResult FlashArray::Write(std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t options) {
    if (!InRange(address, data.size(), bytes_.size())) return FlashResult::OutOfRange;
    if (options & kFlashOptionStart) {
        pending_.clear();
        open_ = true;
    }
    pending_.push_back({address, std::vector<std::uint8_t>(data.begin(), data.end())});
    if (!(options & kFlashOptionCommit)) return FlashResult::Ok;
    return Program(SIZE_MAX);
}

FlashResult FlashArray::LosePower(std::uint32_t address, std::span<const std::uint8_t> data, std::size_t bytes) {
    if (!InRange(address, data.size(), bytes_.size())) return FlashResult::OutOfRange;
    pending_.push_back({address, std::vector<std::uint8_t>(data.begin(), data.end())});
    const FlashResult saved = Program(bytes);
    return saved == FlashResult::Ok ? FlashResult::PowerLost : saved;
}

FlashResult FlashArray::Program(std::size_t limit) {
    std::size_t low = bytes_.size(), high = 0;
    for (const auto& c : pending_) {
        const std::size_t n = std::min(limit, c.data.size());
        if (n == 0) break;
        std::memcpy(bytes_.data() + c.address, c.data.data(), n);
        low = std::min<std::size_t>(low, c.address);
        high = std::max<std::size_t>(high, c.address + n);
        limit -= n;
    }
    pending_.clear();
    open_ = false;
    if (high > low && !file_.SaveRange(bytes_, low, high - low, error_)) return FlashResult::SaveFailed;
    return FlashResult::Ok;
}

}  // namespace hxsim::fw
