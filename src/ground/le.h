// Little-endian loads and stores at byte offsets, for records laid out by the
// driver, the firmware and files. Never cast a byte pointer to a wider type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hxm {

// Reads single bytes, so the address needs no alignment and the host's byte order doesn't matter.
// The caller must guarantee two readable bytes at offset. Bytes 34 12 give 0x1234.
inline std::uint16_t LoadLe16(const void* base, std::size_t offset = 0) {
    const auto* p = static_cast<const std::uint8_t*>(base) + offset;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t LoadLe32(const void* base, std::size_t offset = 0) {
    const auto* p = static_cast<const std::uint8_t*>(base) + offset;
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit. Bytes 78 56 34 12 give 0x12345678.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t LoadLe64(const void* base, std::size_t offset = 0) {
    // The low half lies at offset and the high half four bytes on. The high half is widened first,
    // because shifting a 32-bit value by 32 is undefined.
    return static_cast<std::uint64_t>(LoadLe32(base, offset)) |
           (static_cast<std::uint64_t>(LoadLe32(base, offset + 4)) << 32);
}

inline void StoreLe16(void* base, std::size_t offset, std::uint16_t value) {
    auto* p = static_cast<std::uint8_t*>(base) + offset;
    // The cast keeps the low eight bits, so 0x1234 is stored as 34 12.
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void StoreLe32(void* base, std::size_t offset, std::uint32_t value) {
    auto* p = static_cast<std::uint8_t*>(base) + offset;
    // The shift grows 0, 8, 16, 24 with the address, so 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void StoreLe64(void* base, std::size_t offset, std::uint64_t value) {
    // The cast drops the upper 32 bits, which the next store writes at offset + 4.
    StoreLe32(base, offset, static_cast<std::uint32_t>(value));
    StoreLe32(base, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

// Big-endian forms, for the fields that standards lay out that way (SCSI, VPD).
inline std::uint16_t LoadBe16(const void* base, std::size_t offset = 0) {
    const auto* p = static_cast<const std::uint8_t*>(base) + offset;
    // The first byte is the high one: 12 34 gives 0x1234.
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t LoadBe32(const void* base, std::size_t offset = 0) {
    const auto* p = static_cast<const std::uint8_t*>(base) + offset;
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline void StoreBe16(void* base, std::size_t offset, std::uint16_t value) {
    auto* p = static_cast<std::uint8_t*>(base) + offset;
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

inline void StoreBe32(void* base, std::size_t offset, std::uint32_t value) {
    auto* p = static_cast<std::uint8_t*>(base) + offset;
    // The shift falls 24, 16, 8, 0 as the address rises, so 0x12345678 is stored as 12 34 56 78,
    // the order LoadBe32 reads back.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace hxm
