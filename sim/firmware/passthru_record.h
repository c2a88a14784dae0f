// The data passthru record as the firmware reads it. Two layouts exist:
//
//   legacy: Selector, DataLen, Offset, data at 12, Options at 16396
//   64:     Selector, DataLen, Offset, Options at 12, data at 16
//
// and two sizes. Which layout a record has is decided by its size and the
// adapter, since the fields that tell them apart come after the data type:
//   - a 32784-byte record is always the 64 layout (32768 data bytes);
//   - a 16400-byte record is the legacy layout on Gen1 adapters, and the 64
//     layout (16384 data bytes) on Gen2-or-later adapters, which is how the
//     firmware-image read sends it there;
//   - except a 16400-byte mailbox record (types 0x83 and 0x8D), which is the
//     legacy layout on every adapter: the port probe sends it before anyone
//     knows what the adapter is, and counts the port only if the reply's
//     completion word comes back at data offset 32 of that layout.
// Any other size is not a passthru record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/firmware/adapter_config.h"

namespace hxsim::fw {

inline constexpr std::size_t kLegacyRecordSize = 16400;
inline constexpr std::size_t k64RecordSize = 32784;

enum class RecordLayout { Legacy, Layout64 };

struct PassthruRecord {
    RecordLayout layout = RecordLayout::Legacy;
    std::size_t recordSize = 0;
    std::size_t dataOffset = 0;    // 12 or 16
    std::size_t dataCapacity = 0;  // 16384 or 32768
    std::size_t optionsOffset = 0; // 16396 or 12
    std::uint32_t selector = 0;
    std::uint32_t dataLen = 0;
    std::uint32_t typeOffset = 0;
    std::uint32_t options = 0;

    std::uint8_t type() const { return static_cast<std::uint8_t>(typeOffset >> 24); }
    std::uint32_t offset() const { return typeOffset & 0x00FFFFFFu; }
    // The request's data bytes (DataLen of them, at most the capacity).
    std::span<const std::uint8_t> Data(std::span<const std::uint8_t> record) const;
};

// The mailbox data types.
inline constexpr std::uint8_t kTypeMailbox = 0x83;
inline constexpr std::uint8_t kTypeMailbox8D = 0x8D;

std::optional<PassthruRecord> DecodePassthru(std::span<const std::uint8_t> record, Generation generation);

// The reply record: the request record with Selector, DataLen and the data
// area replaced; the data are cut to the record's capacity.
std::vector<std::uint8_t> EncodeReply(std::span<const std::uint8_t> request, const PassthruRecord& record,
                                      std::uint32_t selector, std::span<const std::uint8_t> data);

}  // namespace hxsim::fw
