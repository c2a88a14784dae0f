// Sessions of the target entries: what the firmware does with the requests
// that end one (the driver's logout request, the mailbox logout and the
// freeing of an entry), including sessions that resist.
//
// A session is held by the device fault action "session-hold": args "tid"
// (the entry) and "releases" (how many of these requests it ignores before
// it ends; negative: it never ends). The rule is taken by the first such
// request for that entry.
#pragma once

#include <cstdint>
#include <map>

#include "sim/driver/device.h"
#include "sim/firmware/ddb_table.h"

namespace hxsim {
class FaultInjector;
}

namespace hxsim::fw {

inline constexpr const char* kActionSessionHold = "session-hold";

enum class ReleaseResult {
    Released,    // the entry is free now (or was already)
    Held,        // the session goes on
    NoSuchEntry, // the target ID is outside the table
};

class SessionControl {
public:
    SessionControl(DdbTable& table, FaultInjector* faults) : table_(table), faults_(faults) {}

    // One request that ends the session of tid.
    ReleaseResult Release(const Request& request, std::uint32_t tid);
    // The entry was written: any hold on its old session is gone.
    void Forget(std::uint32_t tid) { holds_.erase(tid); }
    // Every session was dropped (the adapter was reset).
    void ForgetAll() { holds_.clear(); }

private:
    DdbTable& table_;
    FaultInjector* faults_;
    std::map<std::uint32_t, int> holds_;  // requests still ignored; negative: all
};

}  // namespace hxsim::fw
