/*
 * Frees a target entry on request, unless a fault rule holds its session. The first request that
 * matches a rule moves the rule's count into holds_, and later requests use up that count before
 * the entry becomes free.
 */
#include "sim/firmware/session_control.h"

#include "sim/driver/faults.h"
#include "sim/firmware/adapter_extension.h"

namespace hxsim::fw {
namespace {

bool RuleIsFor(const FaultRule& rule, std::uint32_t tid) {
    // Target IDs are below 0x10000, so the fallback never matches one.
    return FaultArgNumber(rule.args, "tid", 0xFFFFFFFF) == tid;
}

int ReleasesOf(const nlohmann::json& args) {
    // Missing or non-integer "releases" gives -1, a hold without end.
    if (!args.is_object() || !args.contains("releases") || !args.at("releases").is_number_integer()) return -1;
    return args.at("releases").get<int>();
}

}  // namespace

ReleaseResult SessionControl::Release(const Request& request, std::uint32_t tid) {
    if (!table_.Contains(tid)) return ReleaseResult::NoSuchEntry;
    if (table_.state(tid) == ddb::kStateFree) return ReleaseResult::Released;

    // An entry already held takes no further rule, so its running count is not overwritten.
    if (faults_ != nullptr && holds_.find(tid) == holds_.end()) {
        for (const FaultRule& rule : faults_->Rules()) {
            if (rule.action != kActionSessionHold || !rule.Matches(request) || !RuleIsFor(rule, tid)) continue;
            if (auto taken = faults_->Take(request, {kActionSessionHold})) holds_[tid] = ReleasesOf(taken->args);
            break;
        }
    }
    if (auto hold = holds_.find(tid); hold != holds_.end()) {
        if (hold->second < 0) return ReleaseResult::Held;
        // With "releases" 2, two requests answer Held and the third frees the entry; with 0 the
        // first one does.
        if (hold->second > 0) {
            --hold->second;
            return ReleaseResult::Held;
        }
        holds_.erase(hold);
    }
    table_.SetState(tid, ddb::kStateFree);
    return ReleaseResult::Released;
}

}  // namespace hxsim::fw
