// The firmware's two event logs, written as things happen on the port
// (start, link, addresses, resets, diagnostics, dumps).
//
// Log 1 (data type 0x88, 2,004 bytes from offset 0): a ring of 100 entries of
// 20 bytes, then a u32 count of the entries ever written. Entry: u32 seconds
// since the firmware started, u16 event code, u16 board port, u32 parameter,
// 8 bytes of text (NUL-padded). All little-endian.
//
// Log 2 (data type 0x89, offset part = the first entry to read, DataLen =
// 12 x the entries asked for): entries of 12 bytes: u32 seconds (big-endian),
// u32 parameter, u16 event code, byte 10 flags (bit 0 valid; bit 7 on the
// last entry of a read when more entries follow it), byte 11 severity.
// Entries past the last written read as zeros (not valid). It keeps at most
// 512 entries on later series and 128 on the first series, dropping the
// oldest.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace hxsim::fw {

namespace event {
inline constexpr std::uint16_t kStarted = 0x0001;
inline constexpr std::uint16_t kLinkUp = 0x0002;
inline constexpr std::uint16_t kAddressAcquired = 0x0003;
inline constexpr std::uint16_t kHeartbeat = 0x0004;
inline constexpr std::uint16_t kReset = 0x0010;
inline constexpr std::uint16_t kLoopbackTest = 0x0020;
inline constexpr std::uint16_t kPing = 0x0021;
inline constexpr std::uint16_t kBeacon = 0x0022;
inline constexpr std::uint16_t kMiniDump = 0x0030;
inline constexpr std::uint16_t kStatisticsCleared = 0x0031;

inline constexpr std::size_t kLog1Entries = 100;
inline constexpr std::size_t kLog1EntrySize = 20;
inline constexpr std::size_t kLog1RecordSize = kLog1Entries * kLog1EntrySize + 4;
inline constexpr std::size_t kLog2EntrySize = 12;
}  // namespace event

class EventLog {
public:
    // log2Capacity: the entries log 2 keeps. historyEntries: how many entries
    // the firmware wrote before the simulation starts, so both logs hold a
    // realistic history (log 1 has wrapped once it is over 100).
    EventLog(std::uint16_t boardPort, std::size_t log2Capacity, std::uint32_t historyEntries);

    void Add(std::uint32_t seconds, std::uint16_t code, std::uint32_t parameter, const std::string& text,
             std::uint8_t severity = 0);

    std::vector<std::uint8_t> Log1Record() const;
    // `count` entries of log 2 from entry `start`.
    std::vector<std::uint8_t> Log2Entries(std::uint32_t start, std::uint32_t count) const;

    std::uint32_t Log1Written() const { return log1Written_; }
    std::size_t Log2Size() const { return log2_.size(); }

private:
    std::uint16_t boardPort_;
    std::size_t log2Capacity_;
    std::vector<std::uint8_t> log1_;
    std::uint32_t log1Written_ = 0;
    std::deque<std::array<std::uint8_t, event::kLog2EntrySize>> log2_;
};

}  // namespace hxsim::fw
