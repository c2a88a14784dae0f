/*
 * Computes any byte range of the dump on request instead of storing the dump. Read chooses a
 * source for each byte by its absolute offset, so the same bytes come back however a caller splits
 * its reads.
 */
#include "sim/firmware/core_dump_image.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"

namespace hxsim::fw {
namespace {

constexpr std::size_t kPage = 4096;

// Working memory: one word pattern per page, every eighth page unused (zero),
// as a dump of real adapter memory shows.
std::uint8_t MemoryByte(std::uint64_t offset, std::uint32_t capture) {
    const std::uint64_t page = offset / kPage;
    if (page % 8 == 7) return 0;
    std::uint64_t x = (offset / 8) * 0x9E3779B97F4A7C15ull + capture * 0xBF58476D1CE4E5B9ull + page;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    // Offsets that share offset / 8 share one 64-bit value, and this picks the byte at offset % 8,
    // lowest first.
    return static_cast<std::uint8_t>(x >> (8 * (offset % 8)));
}

}  // namespace

void CoreDumpImage::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::fill(out.begin(), out.end(), 0);
    if (length == 0) return;
    std::vector<std::uint8_t> header(64, 0);
    std::memcpy(header.data(), "VNMD", 4);
    hxm::StoreLe32(header.data(), 4, 1);
    hxm::StoreLe32(header.data(), 8, length);
    hxm::StoreLe32(header.data(), 12, capture);
    hxm::StoreLe32(header.data(), 16, boardPort);
    std::memcpy(header.data() + 32, firmwareVersion.data(), std::min<std::size_t>(firmwareVersion.size(), 31));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t at = offset + i;
        if (at >= length) break;
        if (at < header.size()) {
            out[i] = header[at];
        } else if (at >= kCoreDumpChapOffset && at < kCoreDumpChapOffset + chapSnapshot.size()) {
            out[i] = chapSnapshot[at - kCoreDumpChapOffset];
        } else if (at < kCoreDumpChapOffset + kCoreDumpChapBytes) {
            // Covers the gap from the header's end at 0x40 to 0x400 and whatever a short snapshot
            // leaves of the CHAP range. Generated memory starts at 0x2400.
            out[i] = 0;
        } else {
            out[i] = MemoryByte(at, capture);
        }
    }
}

}  // namespace hxsim::fw
