// The firmware's target database: the RAM table of target entries (the
// running set) with each entry's State, and what the table needs to know of
// the flash table (the saved set it is loaded from when the firmware starts).
//
// States: 0 free; 1 assigned (a disabled entry: no session); 2 logged in (a
// discovery session); 4 session active.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hxsim::fw {

namespace ddb {
inline constexpr std::size_t kRamEntrySize = 464;
inline constexpr std::size_t kFlashEntrySize = 512;
inline constexpr std::size_t kCookieOffset = 0x1FC;
inline constexpr std::uint16_t kCookie = 0x9034;
inline constexpr std::size_t kOptionsOffset = 0x000;
inline constexpr std::size_t kTargetPortOffset = 0x028;
inline constexpr std::size_t kFlashIndexOffset = 0x1C0;
inline constexpr std::uint16_t kOptionDisabled = 0x0008;
inline constexpr std::uint16_t kOptionDiscovery = 0x0040;
inline constexpr std::uint16_t kOptionIpv6 = 0x0100;
inline constexpr std::uint16_t kDefaultTargetPort = 3260;
inline constexpr std::uint16_t kNoFlashCopy = 0xFFFF;

inline constexpr std::uint32_t kStateFree = 0;
inline constexpr std::uint32_t kStateAssigned = 1;
inline constexpr std::uint32_t kStateLoggedIn = 2;
inline constexpr std::uint32_t kStateSessionActive = 4;
}  // namespace ddb

// Table sizes of a model code: RAM entries and flash entries per port.
struct DdbLimits {
    std::uint32_t ramEntries;
    std::uint32_t flashEntries;
};
DdbLimits DdbLimitsOf(std::uint32_t modelCode);

class DdbTable {
public:
    using Entry = std::array<std::uint8_t, ddb::kRamEntrySize>;

    explicit DdbTable(std::size_t entries);

    std::size_t size() const { return slots_.size(); }
    bool Contains(std::uint32_t tid) const { return tid < slots_.size(); }

    const Entry& entry(std::uint32_t tid) const { return slots_.at(tid).fw; }
    std::uint32_t state(std::uint32_t tid) const { return slots_.at(tid).state; }
    void SetState(std::uint32_t tid, std::uint32_t state) { slots_.at(tid).state = state; }

    // Entries whose State is not 0.
    std::uint32_t ValidCount() const;
    // The first valid entry after tid, going round; tid itself when it is the
    // only one, 0 when there is none.
    std::uint32_t NextValid(std::uint32_t tid) const;

    // Stores an entry as the firmware does on a write: a disabled entry is
    // assigned without a session, a discovery entry logs in, any other
    // starts a session.
    void Store(std::uint32_t tid, std::span<const std::uint8_t> fw);

    // The running set as the firmware builds it at start: one entry for every
    // flash entry with the valid cookie, naming its flash copy.
    void LoadFromFlash(std::span<const std::uint8_t> flashTable);

private:
    struct Slot {
        Entry fw{};
        std::uint32_t state = ddb::kStateFree;
    };
    std::vector<Slot> slots_;
};

// The firmware's default entry, IPv4 or IPv6.
DdbTable::Entry DefaultDdbEntry(bool ipv6);

}  // namespace hxsim::fw
