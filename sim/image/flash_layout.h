// The flash layout table as it lies in flash at 0x3F1000: an 8-byte header
// (version u16, length of the entry list u16 in 4-byte units, checksum u32)
// and 16-byte entries (region code, -, attribute, -, size, start, end).
// The checksum makes the 32-bit words of header and entries sum to zero.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/image/flash_family.h"

namespace hxsim::image {

inline constexpr std::size_t kLayoutHeaderSize = 8;
inline constexpr std::size_t kLayoutEntrySize = 16;
inline constexpr std::uint16_t kLayoutVersion = 1;

struct LayoutEntry {
    std::uint8_t code = 0;
    std::uint8_t attribute = 0;
    std::uint32_t size = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // last byte of the region
};

struct LayoutTable {
    std::uint16_t version = kLayoutVersion;
    std::vector<LayoutEntry> entries;
};

// Places the family's regions in flash order: regions of 64 KB or more on a
// sector boundary, smaller ones on 4 KB, none in the sector of the table.
// Empty when they do not fit the flash.
std::vector<LayoutEntry> PlaceRegions(const FamilyInfo& family);

std::vector<std::uint8_t> EncodeLayoutTable(const LayoutTable& table);
// nullopt when the bytes are shorter than the header or than the entry list
// the header announces. A trailing part of the list shorter than an entry is
// ignored, as readers of the table do.
std::optional<LayoutTable> DecodeLayoutTable(std::span<const std::uint8_t> bytes);

// The first entry with the code, as a reader of the table takes it.
const LayoutEntry* FindRegion(const LayoutTable& table, std::uint8_t code);

}  // namespace hxsim::image
