/*
 * Adds up little-endian 16-bit or 32-bit words. The two traced functions log each stage and return
 * the negated sum, so data whose checksum word makes the total wrap to zero yields 0. RawWordSum16
 * and RawWordSum32 do the arithmetic without a null test; the HLPR functions screen null before
 * calling them.
 */
#include "vnfu/checksum.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "ground/le.h"
#include "vnfu/vnfu_log.h"

namespace hxm {

HX_UINT16 RawWordSum16(const void* buffer, HX_UINT32 words) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t sum = 0;
    for (HX_UINT32 i = 0; i < words; ++i) sum += LoadLe16(bytes, std::size_t{i} * 2);
    // Cutting to 16 bits only at the end is exact, because a wrap of the 32-bit sum leaves its low
    // half correct: 0xFFFF + 0x0002 = 0x10001 returns 0x0001.
    return static_cast<HX_UINT16>(sum);
}

HX_UINT32 RawWordSum32(const void* buffer, HX_UINT32 words) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Four running sums let the loop use wide loads; the words wrap modulo 2^32
    // whatever order they are added in.
    std::uint32_t sums[4] = {0, 0, 0, 0};
    HX_UINT32 i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= words; i += 4) {
            std::uint32_t block[4];
            std::memcpy(block, bytes + std::size_t{i} * 4, sizeof block);
            for (int k = 0; k < 4; ++k) sums[k] += block[k];
        }
    }
    // Takes the words left over after the blocks of four, or every word on a big-endian host,
    // where a plain memcpy would give the bytes in the wrong order.
    for (; i < words; ++i) sums[0] += LoadLe32(bytes, std::size_t{i} * 4);
    return sums[0] + sums[1] + sums[2] + sums[3];
}

HX_UINT16 HLPR_Sum16(const void* buffer, HX_UINT32 words) {
    if (buffer == nullptr) words = 0;
    vnfuLog(VNFU_LOG_INFO, "HLPR_Sum16: size=%u (short) words", words);
    HX_UINT16 raw = words == 0 ? 0 : RawWordSum16(buffer, words);
    vnfuLog(VNFU_LOG_INFO, "HLPR_Sum16: raw sum=%x", raw);
    // The value that brings the sum to zero when added: raw 0x1234 gives 0xEDCC.
    auto result = static_cast<HX_UINT16>(0u - raw);
    vnfuLog(VNFU_LOG_INFO, "HLPR_Sum16: result = two's complement of sum=%x", result);
    return result;
}

HX_UINT32 vnfuHLPR_Sum32(const void* buffer, HX_UINT32 words) {
    if (buffer == nullptr) words = 0;
    vnfuLog(VNFU_LOG_INFO, "vnfuHLPR_Sum32: size=%u (4byte) words", words);
    HX_UINT32 raw = words == 0 ? 0 : RawWordSum32(buffer, words);
    vnfuLog(VNFU_LOG_INFO, "vnfuHLPR_Sum32: raw sum=%x", raw);
    HX_UINT32 result = 0u - raw;
    vnfuLog(VNFU_LOG_INFO, "vnfuHLPR_Sum32: result = two's complement of sum=%x", result);
    return result;
}

HX_UINT16 HLPR_RawSum16(const void* buffer, HX_UINT32 words) {
    if (buffer == nullptr) return 0;
    return RawWordSum16(buffer, words);
}

}  // namespace hxm
