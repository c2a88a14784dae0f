/*
 * Forwards each call to the control client and turns a null client or a failed call into a
 * non-fatal gtest failure, so the calling test carries on.
 */
#include "support/control_calls.h"

#include <string>

#include <gtest/gtest.h>

namespace hxm::test {

namespace {
// An empty error prints as "not connected": with a null client the callers' && skips the call, so
// nothing fills the text.
void Check(bool ok, const std::string& error) {
    if (!ok) ADD_FAILURE() << "hxsimd control: " << (error.empty() ? "not connected" : error);
}
}  // namespace

std::vector<hxsim::JournalEntry> ReadJournal(hxsim::ControlClient* control) {
    std::vector<hxsim::JournalEntry> entries;
    std::string error;
    Check(control != nullptr && control->ReadJournal(entries, error), error);
    return entries;
}

void ClearJournal(hxsim::ControlClient* control) {
    std::string error;
    Check(control != nullptr && control->ClearJournal(error), error);
}

void AddFault(hxsim::ControlClient* control, const hxsim::FaultRule& rule) {
    std::string error;
    Check(control != nullptr && control->AddFault(rule, error), error);
}

void ClearFaults(hxsim::ControlClient* control) {
    std::string error;
    Check(control != nullptr && control->ClearFaults(error), error);
}

}  // namespace hxm::test
