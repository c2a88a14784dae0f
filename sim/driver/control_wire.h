// The control channel of hxsimd: a connection on the driver socket that
// starts with a hello of kind kHelloControl (see osdep/devwire.h) and then
// carries messages to read and clear the journal and to add and clear fault
// rules. Every message is answered in order.
//
//   message {magic 'HXCQ', op, length} + length bytes of JSON
//   answer  {magic 'HXCA', ok, length} + length bytes of JSON
//           (the result, or {"error": text} when ok is 0)
#pragma once

#include <cstdint>

namespace hxsim::control {

inline constexpr std::uint32_t kMessageMagic = 0x51435848u;  // "HXCQ"
inline constexpr std::uint32_t kAnswerMagic = 0x41435848u;   // "HXCA"
inline constexpr std::size_t kHeaderSize = 12;

enum Op : std::uint32_t {
    kReadJournal = 1,   // -> array of journal entries
    kClearJournal = 2,  // -> null
    kAddFaults = 3,     // a rule or an array of rules -> null
    kClearFaults = 4,   // -> null
    kListFaults = 5,    // -> array of rules
    kListPorts = 6,     // -> array of {number, driver, interrupt, hasDevice} and the device's own fields
    kDeviceControl = 7, // {port, action, args} -> the device's result (Device::Control)
};

}  // namespace hxsim::control
