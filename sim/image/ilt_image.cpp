/*
 * Lays out a flash image file from a plan and makes the components that can go into it.
 * BuildIltImage first fixes the table length and the component offsets, then fills in table and
 * components, and finally computes the checksum over the finished table. Override values change
 * only what the table says, not where bytes are put. The component builders work separately: they
 * return byte vectors whose 32-bit words sum to zero, ready for a plan's components.
 */
#include "sim/image/ilt_image.h"

#include <algorithm>
#include <cstring>

namespace hxsim::image {

namespace {

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Fills with seeded bytes, then makes the 32-bit words sum to zero through
// the word at balanceAt.
void SeedAndBalance(std::vector<std::uint8_t>& b, std::size_t from, std::size_t to, std::uint8_t seed,
                    std::size_t balanceAt) {
    // The arithmetic wraps in unsigned 32 bits and depends on the seed alone, so the same seed and
    // range give the same bytes. The 1 keeps the state nonzero for seed 0.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = from; i < to; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 because the low bits of such a generator repeat after short periods.
        b[i] = static_cast<std::uint8_t>(x >> 16);
    }
    // The balance word is cleared first so that its old value does not enter the sum. The sum runs
    // over the whole vector, not just from..to, and balanceAt must be a multiple of 4. With from
    // equal to to, the call only rebalances.
    Put32(b, balanceAt, 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4) sum += Get32(b, i);
    Put32(b, balanceAt, 0u - sum);
}

}  // namespace

std::size_t IltTableLength(const IltPlan& plan) {
    // Header and region entries take 32 bytes each, then come 32 for the timestamp block and 8 for
    // the card-type header. Two components with two one-entry lists give 96 + 40 + 2 * 16 = 168.
    // BuildIltImage writes by the same sizes, so both must change together.
    std::size_t length = 32 * (plan.components.size() + 1) + 32 + 8;
    for (const IltCardListPlan& list : plan.cardLists) length += 8 + 8 * list.entries.size();
    return length;
}

std::vector<std::uint8_t> BuildIltImage(const IltPlan& plan) {
    const std::size_t tableLength = IltTableLength(plan);
    // An alignment of 0 is taken as 1, which avoids dividing by zero below.
    const std::size_t align = std::max<std::uint32_t>(plan.componentAlignment, 1);
    std::size_t end = (tableLength + align - 1) / align * align;
    std::vector<std::size_t> offsets;
    for (const IltComponentPlan& c : plan.components) {
        offsets.push_back(end);
        // Each component is padded to the alignment, the last one too. With a 168-byte table and
        // 0x1000 alignment, a first component of 5000 bytes starts at 4096 and the next at 12288.
        end += (c.bytes.size() + align - 1) / align * align;
    }
    std::vector<std::uint8_t> image(std::max(end, tableLength), 0xFF);
    // Gaps between components stay 0xFF, but the table starts as zeros, so fields not written
    // below read as 0.
    std::fill(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(tableLength), 0);

    std::memcpy(image.data(), plan.signature.data(), std::min<std::size_t>(plan.signature.size(), 4));
    Put16(image, 4, plan.tableVersion);
    Put16(image, 6, plan.tableLengthOverride.value_or(static_cast<std::uint16_t>(tableLength)));
    // The count includes the header's own 32-byte slot: two components are written as 3. It also
    // gives the timestamp block's place, 32 * n.
    const std::size_t n = plan.components.size() + 1;
    Put16(image, 10, plan.regionCountOverride.value_or(static_cast<std::uint16_t>(n)));
    std::memcpy(image.data() + 13, plan.imageVersion, 3);

    for (std::size_t i = 0; i < plan.components.size(); ++i) {
        const IltComponentPlan& c = plan.components[i];
        const std::size_t at = 32 * (i + 1);
        Put16(image, at, c.regionType);
        std::memcpy(image.data() + at + 3, c.version, 3);
        Put32(image, at + 6, c.offsetOverride.value_or(static_cast<std::uint32_t>(offsets[i])));
        Put32(image, at + 10, c.sizeOverride.value_or(static_cast<std::uint32_t>(c.bytes.size())));
        Put16(image, at + 14, c.cardTypeMask);
        Put16(image, at + 16, c.chipRevision);
        // The bytes go to the computed offset even when the entry claims another offset or size.
        std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
    }
    const std::size_t stamp = 32 * n;
    // Fixed values keep the file identical from one build to the next.
    Put16(image, stamp + 6, 2026);
    image[stamp + 8] = 1;
    image[stamp + 9] = 1;
    image[stamp + 13] = 4;
    std::size_t p = stamp + 32;
    Put16(image, p, plan.numberOfCardTypeOverride.value_or(static_cast<std::uint16_t>(plan.cardLists.size())));
    p += 8;
    for (const IltCardListPlan& list : plan.cardLists) {
        Put16(image, p, list.cardType);
        Put16(image, p + 2, static_cast<std::uint16_t>(list.entries.size()));
        // A list header takes 8 bytes, of which the last four stay zero. After the final list p
        // equals tableLength.
        p += 8;
        for (const IltCardEntryPlan& e : list.entries) {
            Put16(image, p, e.vendorId);
            Put16(image, p + 2, e.deviceId);
            Put16(image, p + 4, e.ssvid);
            Put16(image, p + 6, e.ssdid);
            p += 8;
        }
    }
    // This must follow every write to the table. It reads the length from the table itself, so
    // with tableLengthOverride the checksum covers the claimed length.
    FixIltChecksum(image);
    // XOR with a nonzero constant always changes the word, so a table whose length covers it no
    // longer sums to zero.
    if (plan.checksumOff) Put16(image, 8, static_cast<std::uint16_t>(image[8] | (image[9] << 8)) ^ 0x5A5A);
    return image;
}

void FixIltChecksum(std::vector<std::uint8_t>& image) {
    if (image.size() < 32) return;
    // A claimed length beyond the file is cut to the file's size, which keeps the loop inside the
    // vector. With an odd length the last byte is left out of the sum.
    const std::size_t length = std::min<std::size_t>(image[6] | (image[7] << 8), image.size());
    Put16(image, 8, 0);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum = static_cast<std::uint16_t>(sum + (image[i] | (image[i + 1] << 8)));
    Put16(image, 8, static_cast<std::uint16_t>(0u - sum));
}

std::vector<IltCardListPlan> IltCardListsFor(std::uint16_t deviceId, std::uint16_t cardType) {
    // The braces set only deviceId, which must stay the first member of IltCardEntryPlan; the
    // other IDs keep their defaults.
    return {IltCardListPlan{cardType, {IltCardEntryPlan{deviceId}}}, IltCardListPlan{0, {IltCardEntryPlan{deviceId}}}};
}

std::vector<std::uint8_t> BuildFirmwareComponent(std::size_t size, const std::uint8_t version[3], std::uint8_t seed) {
    // Rounds down to whole 32-bit words with a minimum of 32 bytes: 1001 becomes 1000 and 10
    // becomes 32. Callers must take the size from the returned vector.
    size = std::max<std::size_t>(size & ~std::size_t{3}, 32);
    std::vector<std::uint8_t> b(size, 0);
    SeedAndBalance(b, 16, size, seed, 8);
    const std::uint8_t head[4] = {0x03, 0x00, 0x40, 0x40};
    std::memcpy(b.data(), head, 4);
    b[4] = version[0];
    b[5] = version[1];
    b[6] = version[2];
    b[7] = 0;
    // Stores the rounded size, not the requested one, so the covered length matches the vector.
    Put32(b, 12, static_cast<std::uint32_t>(size));
    SeedAndBalance(b, 16, 16, seed, 8);  // rebalance after the header
    return b;
}

std::vector<std::uint8_t> BuildTrailerComponent(std::uint8_t kind, std::size_t size, const std::uint8_t version[3],
                                                std::uint8_t seed) {
    // The minimum of 64 leaves at least 32 bytes of body before the trailer.
    size = std::max<std::size_t>(size & ~std::size_t{3}, 64);
    std::vector<std::uint8_t> b(size, 0);
    SeedAndBalance(b, 0, size - 32, seed, size - 16);
    const std::size_t t = size - 32;
    b[t] = kind;
    b[t + 1] = 0x00;
    b[t + 2] = 0x40;
    b[t + 3] = 0x40;
    b[t + 4] = version[0];
    b[t + 5] = version[1];
    b[t + 6] = version[2];
    b[t + 7] = 0;
    // The trailer bytes changed the sum, so the word at size - 16, inside the trailer, is computed
    // again. For 4096 bytes the trailer starts at 4064, the version at 4068 and this word at 4080.
    SeedAndBalance(b, 0, 0, seed, size - 16);
    return b;
}

}  // namespace hxsim::image
