// The journal and fault rules of an hxsimd through its control channel, for
// the fixtures that drive a daemon in another process; a failed call is a
// test failure (and reads as an empty journal).
#pragma once

#include <vector>

#include "sim/driver/control_client.h"
#include "sim/driver/faults.h"
#include "sim/driver/journal.h"

namespace hxm::test {

std::vector<hxsim::JournalEntry> ReadJournal(hxsim::ControlClient* control);
void ClearJournal(hxsim::ControlClient* control);
void AddFault(hxsim::ControlClient* control, const hxsim::FaultRule& rule);
void ClearFaults(hxsim::ControlClient* control);

}  // namespace hxm::test
