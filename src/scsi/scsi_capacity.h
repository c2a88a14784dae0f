// The arithmetic of the read-capacity result: mebibytes from the last block
// address and the block length, as READ CAPACITY(10) and (16) report them.
#pragma once

#include <cstdint>

namespace hxm {

inline constexpr std::uint32_t kCapacityMbTooLarge = 0xFFFFFFFF;

// Size in mebibytes from READ CAPACITY(10): ((lastLba + 1) * blockLength) / 2^20;
// kCapacityMbTooLarge when it does not fit 32 bits.
std::uint32_t CapacityMbFrom10(std::uint32_t lastLba, std::uint32_t blockLength);

// The mebibyte count from READ CAPACITY(16), in 64 bits: below 2^24 blocks
// (blocks * blockLength) / 2^20, else ((blocks / 2^12) * blockLength) / 2^8.
// A count that cannot be represented (last address 2^64 - 1, or a product
// beyond 64 bits) reads as UINT64_MAX.
std::uint64_t CapacityMbCountFrom16(std::uint64_t lastLba, std::uint32_t blockLength);

}  // namespace hxm
