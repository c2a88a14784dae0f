/*
 * Turns a raw data passthru record into offsets and header fields, and builds the reply out of the
 * same request bytes. DecodePassthru settles the layout first, since the places of the data and of
 * Options follow from it. Data and EncodeReply trust those stored offsets, so they must be given
 * the record that was decoded, not another one.
 */
#include "sim/firmware/passthru_record.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"

namespace hxsim::fw {

std::span<const std::uint8_t> PassthruRecord::Data(std::span<const std::uint8_t> record) const {
    // DataLen comes from the sender, so it is capped here to keep the span inside the record.
    return record.subspan(dataOffset, std::min<std::size_t>(dataLen, dataCapacity));
}

std::optional<PassthruRecord> DecodePassthru(std::span<const std::uint8_t> record, Generation generation) {
    PassthruRecord r;
    r.recordSize = record.size();
    if (record.size() == k64RecordSize) {
        r.layout = RecordLayout::Layout64;
    } else if (record.size() == kLegacyRecordSize) {
        // The type is the top byte of the little-endian word at 8, which both layouts share, so it
        // can be read before the layout is known.
        const std::uint8_t type = record[11];
        const bool mailbox = type == kTypeMailbox || type == kTypeMailbox8D;
        r.layout = IsGen2OrLater(generation) && !mailbox ? RecordLayout::Layout64 : RecordLayout::Legacy;
    } else {
        return std::nullopt;
    }
    if (r.layout == RecordLayout::Legacy) {
        r.dataOffset = 12;
        r.optionsOffset = 16396;
    } else {
        r.dataOffset = 16;
        r.optionsOffset = 12;
    }
    // Four header words take 16 bytes in either layout: 16400 leaves 16384 and 32784 leaves 32768.
    r.dataCapacity = record.size() - 16;
    r.selector = hxm::LoadLe32(record.data(), 0);
    r.dataLen = hxm::LoadLe32(record.data(), 4);
    r.typeOffset = hxm::LoadLe32(record.data(), 8);
    r.options = hxm::LoadLe32(record.data(), r.optionsOffset);
    return r;
}

std::vector<std::uint8_t> EncodeReply(std::span<const std::uint8_t> request, const PassthruRecord& record,
                                      std::uint32_t selector, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(request.begin(), request.end());
    const std::size_t n = std::min(data.size(), record.dataCapacity);
    // Clearing the whole area keeps request bytes from showing behind a short reply.
    std::memset(out.data() + record.dataOffset, 0, record.dataCapacity);
    if (n > 0) std::memcpy(out.data() + record.dataOffset, data.data(), n);
    hxm::StoreLe32(out.data(), 0, selector);
    hxm::StoreLe32(out.data(), 4, static_cast<std::uint32_t>(n));
    return out;
}

}  // namespace hxsim::fw
