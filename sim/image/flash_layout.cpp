/*
 * Assigns flash addresses to a family's regions and converts the resulting table to and from its
 * little-endian bytes. PlaceRegions walks the regions once with a rising address, so list order is
 * flash order. EncodeLayoutTable and DecodeLayoutTable use the same field offsets and must change
 * together. FindRegion searches the decoded form.
 */
#include "sim/image/flash_layout.h"

#include "ground/le.h"

namespace hxsim::image {

std::vector<LayoutEntry> PlaceRegions(const FamilyInfo& family) {
    std::vector<LayoutEntry> entries;
    // The first sector holds the chip's own start-up block, outside every
    // region; it also keeps every region's start nonzero, which is how the
    // library tells a loaded layout cache from an empty one.
    std::uint32_t next = kSectorSize;
    for (const auto& plan : family.regions) {
        const std::uint32_t align = plan.size >= kSectorSize ? kSectorSize : 0x1000;
        // Rounds up to the alignment: with next at 0x12000, a 64 KB region starts at 0x20000,
        // while a 4 KB one stays at 0x12000.
        std::uint32_t start = (next + align - 1) / align * align;
        // A region that would touch the table's sector moves behind it whole. The space skipped
        // stays unused, as later regions are placed only after this one.
        if (start < kLayoutSectorEnd && start + plan.size > kLayoutSectorStart) start = kLayoutSectorEnd;
        // One region that does not fit fails the whole placement, so callers never get a partial
        // list.
        if (static_cast<std::uint64_t>(start) + plan.size > family.flashSize) return {};
        entries.push_back({plan.code, plan.attribute, plan.size, start, start + plan.size - 1});
        next = start + plan.size;
    }
    return entries;
}

std::vector<std::uint8_t> EncodeLayoutTable(const LayoutTable& table) {
    std::vector<std::uint8_t> bytes(kLayoutHeaderSize + table.entries.size() * kLayoutEntrySize, 0);
    hxm::StoreLe16(bytes.data(), 0, table.version);
    // The length counts 4-byte units without the header: three entries are 48 bytes, stored as 12.
    hxm::StoreLe16(bytes.data(), 2, static_cast<std::uint16_t>(table.entries.size() * kLayoutEntrySize / 4));
    std::size_t at = kLayoutHeaderSize;
    for (const auto& e : table.entries) {
        bytes[at] = e.code;
        bytes[at + 2] = e.attribute;
        hxm::StoreLe32(bytes.data(), at + 4, e.size);
        hxm::StoreLe32(bytes.data(), at + 8, e.start);
        hxm::StoreLe32(bytes.data(), at + 12, e.end);
        at += kLayoutEntrySize;
    }
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 4) sum += hxm::LoadLe32(bytes.data(), i);
    // The checksum field is still zero while summing, so its negated sum brings the total to zero.
    // An empty table of version 1 sums to 1 and stores 0xFFFFFFFF.
    hxm::StoreLe32(bytes.data(), 4, 0u - sum);
    return bytes;
}

std::optional<LayoutTable> DecodeLayoutTable(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kLayoutHeaderSize) return std::nullopt;
    LayoutTable table;
    table.version = hxm::LoadLe16(bytes.data(), 0);
    const std::size_t listBytes = static_cast<std::size_t>(hxm::LoadLe16(bytes.data(), 2)) * 4;
    if (bytes.size() < kLayoutHeaderSize + listBytes) return std::nullopt;
    // Only whole entries are read: a list of 40 bytes gives two entries and leaves the last 8
    // bytes alone.
    for (std::size_t at = kLayoutHeaderSize; at + kLayoutEntrySize <= kLayoutHeaderSize + listBytes;
         at += kLayoutEntrySize) {
        LayoutEntry e;
        e.code = bytes[at];
        e.attribute = bytes[at + 2];
        e.size = hxm::LoadLe32(bytes.data(), at + 4);
        e.start = hxm::LoadLe32(bytes.data(), at + 8);
        e.end = hxm::LoadLe32(bytes.data(), at + 12);
        table.entries.push_back(e);
    }
    return table;
}

// The pointer refers into table.entries, so it is good only while that vector lives and is not
// changed.
const LayoutEntry* FindRegion(const LayoutTable& table, std::uint8_t code) {
    for (const auto& e : table.entries)
        if (e.code == code) return &e;
    return nullptr;
}

}  // namespace hxsim::image
