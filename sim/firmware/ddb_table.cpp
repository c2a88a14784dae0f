/*
 * Keeps the running target entries, each an image with a State derived from its options word.
 * Loading from flash uses the same store as a single write, so both set the State by the same
 * rules, and a stored slot is valid whatever its contents. Counting and walking look only at the
 * State.
 */
#include "sim/firmware/ddb_table.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"

namespace hxsim::fw {

DdbLimits DdbLimitsOf(std::uint32_t modelCode) {
    switch (modelCode) {
        case 0x6110:
            return {512, 64};
        case 0x6122:
        case 0x6132:
            return {256, 64};
        default:
            return {512, 512};
    }
}

DdbTable::DdbTable(std::size_t entries) : slots_(entries) {}

std::uint32_t DdbTable::ValidCount() const {
    return static_cast<std::uint32_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.state != ddb::kStateFree; }));
}

std::uint32_t DdbTable::NextValid(std::uint32_t tid) const {
    const std::size_t n = slots_.size();
    // Steps 1 to n, so tid itself is tried last. In a table of 4 with entries 1 and 3 valid, tid 3
    // tries 0 and then finds 1.
    for (std::size_t step = 1; step <= n; ++step) {
        const std::size_t i = (static_cast<std::size_t>(tid) + step) % n;
        if (slots_[i].state != ddb::kStateFree) return static_cast<std::uint32_t>(i);
    }
    return 0;
}

void DdbTable::Store(std::uint32_t tid, std::span<const std::uint8_t> fw) {
    Slot& slot = slots_.at(tid);
    // Cleared first so that no bytes of the old entry remain behind a shorter input.
    slot.fw.fill(0);
    std::memcpy(slot.fw.data(), fw.data(), std::min(fw.size(), slot.fw.size()));
    const std::uint16_t options = hxm::LoadLe16(slot.fw.data(), ddb::kOptionsOffset);
    // Disabled wins over discovery: options 0x0048 give assigned.
    if ((options & ddb::kOptionDisabled) != 0) {
        slot.state = ddb::kStateAssigned;
    } else if ((options & ddb::kOptionDiscovery) != 0) {
        slot.state = ddb::kStateLoggedIn;
    } else {
        slot.state = ddb::kStateSessionActive;
    }
}

void DdbTable::LoadFromFlash(std::span<const std::uint8_t> flashTable) {
    const std::size_t entries = std::min(slots_.size(), flashTable.size() / ddb::kFlashEntrySize);
    for (std::size_t tid = 0; tid < entries; ++tid) {
        const auto entry = flashTable.subspan(tid * ddb::kFlashEntrySize, ddb::kFlashEntrySize);
        // A slot without the cookie is skipped, not freed: it keeps what it held.
        if (hxm::LoadLe16(entry.data(), ddb::kCookieOffset) != ddb::kCookie) continue;
        const auto id = static_cast<std::uint32_t>(tid);
        Store(id, entry.first(ddb::kRamEntrySize));
        // Must follow the store, which overwrites the whole entry.
        hxm::StoreLe16(slots_[tid].fw.data(), ddb::kFlashIndexOffset, static_cast<std::uint16_t>(tid));
    }
}

DdbTable::Entry DefaultDdbEntry(bool ipv6) {
    DdbTable::Entry e{};
    hxm::StoreLe16(e.data(), ddb::kOptionsOffset, ipv6 ? ddb::kOptionIpv6 : 0);
    hxm::StoreLe16(e.data(), ddb::kTargetPortOffset, ddb::kDefaultTargetPort);
    hxm::StoreLe16(e.data(), ddb::kFlashIndexOffset, ddb::kNoFlashCopy);
    // Values the firmware starts a new target with.
    hxm::StoreLe16(e.data(), 0x00A, 0x2000);
    hxm::StoreLe16(e.data(), 0x00C, 0x0100);
    hxm::StoreLe16(e.data(), 0x00E, 0x0014);
    e[0x086] = ipv6 ? 0x40 : 0x20;
    return e;
}

}  // namespace hxsim::fw
