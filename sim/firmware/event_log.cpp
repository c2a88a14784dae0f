/*
 * Keeps two views of one stream of entries: a fixed byte ring for log 1 and a bounded deque for
 * log 2. Add writes both in a single step, already in the layout the readers return, so the read
 * methods mostly copy bytes. The constructor fills in a past through the same Add, so history and
 * live entries look alike.
 */
#include "sim/firmware/event_log.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"

namespace hxsim::fw {

EventLog::EventLog(std::uint16_t boardPort, std::size_t log2Capacity, std::uint32_t historyEntries)
    : boardPort_(boardPort), log2Capacity_(log2Capacity), log1_(event::kLog1Entries * event::kLog1EntrySize, 0) {
    // What the firmware wrote before: its start, the link, the address, then
    // a heartbeat a minute.
    Add(0, event::kStarted, 0, "start");
    Add(1, event::kLinkUp, 1000, "link up");
    Add(3, event::kAddressAcquired, 0, "address");
    // With 137 entries, i runs from 3 to 136 and the last heartbeat falls at 60 * 134 = 8040
    // seconds.
    for (std::uint32_t i = 3; i < historyEntries; ++i) Add(60 * (i - 2), event::kHeartbeat, i, "alive");
}

void EventLog::Add(std::uint32_t seconds, std::uint16_t code, std::uint32_t parameter, const std::string& text,
                   std::uint8_t severity) {
    // The running count picks the slot: after 137 entries the next goes to slot 37, which then
    // holds the oldest.
    std::uint8_t* e = log1_.data() + (log1Written_ % event::kLog1Entries) * event::kLog1EntrySize;
    std::memset(e, 0, event::kLog1EntrySize);
    hxm::StoreLe32(e, 0, seconds);
    hxm::StoreLe16(e, 4, code);
    hxm::StoreLe16(e, 6, boardPort_);
    hxm::StoreLe32(e, 8, parameter);
    // Text beyond 8 bytes is cut, and a full 8 bytes leaves no NUL.
    std::memcpy(e + 12, text.data(), std::min<std::size_t>(text.size(), 8));
    ++log1Written_;

    std::array<std::uint8_t, event::kLog2EntrySize> entry{};
    hxm::StoreBe32(entry.data(), 0, seconds);
    hxm::StoreLe32(entry.data(), 4, parameter);
    hxm::StoreLe16(entry.data(), 8, code);
    entry[10] = 0x01;
    entry[11] = severity;
    log2_.push_back(entry);
    while (log2_.size() > log2Capacity_) log2_.pop_front();
}

std::vector<std::uint8_t> EventLog::Log1Record() const {
    std::vector<std::uint8_t> out(log1_);
    out.resize(event::kLog1RecordSize, 0);
    hxm::StoreLe32(out.data(), event::kLog1Entries * event::kLog1EntrySize, log1Written_);
    return out;
}

// Entry numbers count from the oldest entry still kept, so they shift once old ones are dropped.
std::vector<std::uint8_t> EventLog::Log2Entries(std::uint32_t start, std::uint32_t count) const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * event::kLog2EntrySize, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t index = static_cast<std::uint64_t>(start) + i;
        if (index >= log2_.size()) break;
        std::memcpy(out.data() + static_cast<std::size_t>(i) * event::kLog2EntrySize, log2_[index].data(),
                    event::kLog2EntrySize);
    }
    // With 137 entries kept, reading 10 from 0 turns byte 10 of the last one from 0x01 into 0x81.
    if (count > 0 && static_cast<std::uint64_t>(start) + count < log2_.size())
        out[(static_cast<std::size_t>(count) - 1) * event::kLog2EntrySize + 10] |= 0x80;
    return out;
}

}  // namespace hxsim::fw
