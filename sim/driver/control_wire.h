// The control channel of hxsimd: a connection on the driver socket that
// starts with a hello of kind kHelloControl (see osdep/devwire.h) and then
// carries messages to read and clear the journal and to add and clear fault
// rules. Every message is answered in order.
//
//   message {magic 'HXCQ', op, length} + length bytes of JSON
//   answer  {magic 'HXCA', ok, length} + length bytes of JSON
//           (the result, or {"error": text} when ok is 0)
#pragma once

#include <cstddef>
#include <cstdint>

namespace hxsim::control {

inline constexpr std::uint32_t kMessageMagic = 0x51435848u;  // "HXCQ"
inline constexpr std::uint32_t kAnswerMagic = 0x41435848u;   // "HXCA"
inline constexpr std::size_t kHeaderSize = 12;

// Longest answer a client takes (the wire's buffer limit, 64 MiB).
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;
// Default size of one page of the journal.
inline constexpr std::size_t kJournalPageBytes = std::size_t{4} << 20;

enum Op : std::uint32_t {
    // no payload -> array of all journal entries (refused when longer than
    // kMaxAnswerBytes); payload {"from": N, "maxBytes": M} -> one page
    // {"entries": [...], "next": N', "more": bool} of the entries from
    // sequence N on, at most M bytes of JSON
    kReadJournal = 1,
    kClearJournal = 2,  // -> null
    kAddFaults = 3,     // a rule or an array of rules -> null
    kClearFaults = 4,   // -> null
    kListFaults = 5,    // -> array of rules
    kListPorts = 6,     // -> array of {number, driver, interrupt, hasDevice} and the device's own fields
    kDeviceControl = 7, // {port, action, args} -> the device's result (Device::Control)
    // a configuration {"ports": [...]}, or no payload for the state folder's
    // own (DIR/config.json) -> as kListPorts (Driver::LoadPorts)
    kLoadPorts = 8,
};

}  // namespace hxsim::control
